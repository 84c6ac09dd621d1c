// The GTK backend's menus: a window's menu bar above its web view, context menus, accelerators, and
// the items whose action the backend carries out itself (editing commands, window state, close).
#include <memory>
#include <string>

#include "framework/gtk/gtk_impl.hpp"

namespace kavet::framework::gtk {

namespace {

// What an item's activation needs: the window it belongs to and the click callback of its menu.
struct MenuTarget {
    // Shared through shared_ptr by every item of one menu, so it lives as long as any item's
    // handler data. Keeping the window's id instead of a NativeWindow pointer means a click after
    // the window is gone finds nothing.
    GtkBackend::Impl* impl;
    WindowId window;
    MenuClick on_click;
};

// One per connected item, copied from its MenuEntry at build time, so later changes to the entry
// never reach the handler.
struct ItemRef {
    std::shared_ptr<MenuTarget> target;
    std::string id;
    MenuItemKind kind;
    PredefinedItem predefined;
};

// GLib's destroy notify for the "activate" handler's data: it frees the ItemRef and drops its
// share of the MenuTarget.
void free_item_ref(gpointer data, GClosure*) { delete static_cast<ItemRef*>(data); }

void toggle_state(GtkWindow* window, GdkWindowState state) {
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
    // A window with no native window yet counts as off, so the first toggle maximises or goes
    // fullscreen. Any state other than fullscreen is handled as maximise.
    const bool on = native && (gdk_window_get_state(native) & state);
    if (state == GDK_WINDOW_STATE_FULLSCREEN) on ? gtk_window_unfullscreen(window) : gtk_window_fullscreen(window);
    else on ? gtk_window_unmaximize(window) : gtk_window_maximize(window);
}

void run_predefined(GtkBackend::Impl& impl, NativeWindow& w, PredefinedItem item) {
    // A window exists, so the engine that made its web view is loaded.
    auto edit = [&](EditCommand command) { impl.engine->edit(w.view, command); };
    // Editing items go to the engine for the window's web view. Window items act on the GtkWindow
    // directly.
    switch (item) {
        case PredefinedItem::Copy: return edit(EditCommand::Copy);
        case PredefinedItem::Cut: return edit(EditCommand::Cut);
        case PredefinedItem::Paste: return edit(EditCommand::Paste);
        case PredefinedItem::SelectAll: return edit(EditCommand::SelectAll);
        case PredefinedItem::Undo: return edit(EditCommand::Undo);
        case PredefinedItem::Redo: return edit(EditCommand::Redo);
        case PredefinedItem::Minimize: return gtk_window_iconify(w.window);
        case PredefinedItem::Maximize: return toggle_state(w.window, GDK_WINDOW_STATE_MAXIMIZED);
        case PredefinedItem::Fullscreen: return toggle_state(w.window, GDK_WINDOW_STATE_FULLSCREEN);
        case PredefinedItem::CloseWindow: return gtk_window_close(w.window);
        case PredefinedItem::Separator:
        case PredefinedItem::Quit: return;  // Quit is the application's: the click callback ends it
    }
}

void on_activate(GtkMenuItem*, gpointer data) {
    auto* ref = static_cast<ItemRef*>(data);
    guard([&] {
        // A predefined item does its own action first, but only while its window still exists. The
        // click callback then runs in every case with the item's id, so the application hears of
        // each click, predefined ones included.
        if (ref->kind == MenuItemKind::Predefined)
            if (NativeWindow* w = ref->target->impl->find(ref->target->window))
                run_predefined(*ref->target->impl, *w, ref->predefined);
        if (ref->target->on_click) ref->target->on_click(ref->id);
    });
}

// "&File" marks its mnemonic with "&" ("&&" for the character itself); GTK's mark is "_".
std::string mnemonic_text(const std::string& text) {
    // Escapes GTK's own mark and turns the "&" marks into "_". For example, "R&un && Stop_1"
    // becomes "R_un & Stop__1", and a lone trailing "&" becomes "_".
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '_') out += "__";
        else if (text[i] == '&' && i + 1 < text.size() && text[i + 1] == '&') out += '&', ++i;
        else if (text[i] == '&') out += '_';
        else out += text[i];
    }
    return out;
}

GdkPixbuf* icon_pixbuf(const IconImage& icon) {
    // The pixels are read as 8-bit RGBA rows of width*4 bytes, so they must hold width*height*4
    // bytes. The pixbuf keeps its own reference to the bytes, so this one is dropped at once.
    GBytes* bytes = g_bytes_new(icon.pixels.data(), icon.pixels.size());
    GdkPixbuf* full = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width), int(icon.height),
                                                int(icon.width) * 4);
    g_bytes_unref(bytes);
    // Menu icons are always scaled to 16x16. The caller owns the returned reference.
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(full, 16, 16, GDK_INTERP_BILINEAR);
    g_object_unref(full);
    return scaled;
}

GtkWidget* labelled_item(const MenuEntry& entry) {
    const std::string text = mnemonic_text(entry.text);
    // Check items get a check menu item and ignore any icon. An Icon item without an icon keeps
    // the plain label.
    if (entry.kind == MenuItemKind::Check) return gtk_check_menu_item_new_with_mnemonic(text.c_str());
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(text.c_str());
    if (entry.kind == MenuItemKind::Icon && entry.icon) {
        // The label moves into a box behind the icon.
        GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
        // The extra reference keeps the label alive while it is out of the item, and is dropped
        // once the box holds it.
        g_object_ref(label);
        gtk_container_remove(GTK_CONTAINER(item), label);
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        GdkPixbuf* pixbuf = icon_pixbuf(*entry.icon);
        gtk_container_add(GTK_CONTAINER(box), gtk_image_new_from_pixbuf(pixbuf));
        g_object_unref(pixbuf);
        gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
        g_object_unref(label);
        gtk_container_add(GTK_CONTAINER(item), box);
    }
    return item;
}

void add_accelerator(GtkWidget* item, const Accelerator& accelerator, GtkAccelGroup* accels) {
    const guint key = gdk_keyval_from_name(accelerator.key.c_str());
    // The key is looked up by its GDK key name. An unknown name, or a menu without an accel group
    // (popups pass none), adds nothing. GDK_MOD1_MASK is the Alt modifier.
    if (!accels || key == GDK_KEY_VoidSymbol) return;
    int mods = 0;
    if (accelerator.control) mods |= GDK_CONTROL_MASK;
    if (accelerator.shift) mods |= GDK_SHIFT_MASK;
    if (accelerator.alt) mods |= GDK_MOD1_MASK;
    if (accelerator.super) mods |= GDK_SUPER_MASK;
    gtk_widget_add_accelerator(item, "activate", accels, key, GdkModifierType(mods), GTK_ACCEL_VISIBLE);
}

GtkWidget* build_items(GtkWidget* shell, const MenuEntry& menu, const std::shared_ptr<MenuTarget>& target,
                       GtkAccelGroup* accels);

GtkWidget* build_item(const MenuEntry& entry, const std::shared_ptr<MenuTarget>& target, GtkAccelGroup* accels) {
    if (entry.kind == MenuItemKind::Predefined && entry.predefined == PredefinedItem::Separator)
        return gtk_separator_menu_item_new();
    GtkWidget* item = labelled_item(entry);
    gtk_widget_set_sensitive(item, entry.enabled);
    // Submenu and Menu entries get no handler or accelerator of their own. Only their children do,
    // built recursively into a fresh GtkMenu with the same target and accel group.
    if (entry.kind == MenuItemKind::Submenu || entry.kind == MenuItemKind::Menu) {
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), build_items(gtk_menu_new(), entry, target, accels));
        return item;
    }
    // Checked before the handler is connected: setting the state activates the item.
    if (entry.kind == MenuItemKind::Check) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
    if (entry.accelerator) add_accelerator(item, *entry.accelerator, accels);
    // The new ItemRef belongs to this connection, and free_item_ref releases it with the handler.
    g_signal_connect_data(item, "activate", G_CALLBACK(on_activate),
                          new ItemRef{target, entry.id, entry.kind, entry.predefined}, free_item_ref, GConnectFlags{});
    return item;
}

GtkWidget* build_items(GtkWidget* shell, const MenuEntry& menu, const std::shared_ptr<MenuTarget>& target,
                       GtkAccelGroup* accels) {
    for (const MenuEntry& entry : menu.items) gtk_menu_shell_append(GTK_MENU_SHELL(shell), build_item(entry, target, accels));
    return shell;
}

}  // namespace

Result<void> GtkBackend::set_menu(WindowId id, const std::optional<MenuEntry>& menu, MenuClick on_click) {
    auto w = impl_->find_or_fail(id);
    if (!w) return std::unexpected(w.error());
    NativeWindow& window = **w;
    // An existing bar is always removed first, so an empty menu only clears it. std::exchange
    // empties the field before the destroy, so the window never points at a destroyed bar.
    if (window.menubar) gtk_widget_destroy(std::exchange(window.menubar, nullptr));
    if (!menu) return {};
    // One accel group per window, made on the first menu and reused by every later one.
    if (!window.accels) {
        window.accels = gtk_accel_group_new();
        gtk_window_add_accel_group(window.window, window.accels);
        g_object_unref(window.accels);  // the window holds it
    }
    // Every item of the new bar shares this target. Items of earlier bars kept their own target.
    auto target = std::make_shared<MenuTarget>(MenuTarget{impl_.get(), id, std::move(on_click)});
    window.menubar = build_items(gtk_menu_bar_new(), *menu, target, window.accels);
    // Packed without expand or fill, so the bar takes only its natural height.
    gtk_box_pack_start(window.box, window.menubar, FALSE, FALSE, 0);
    gtk_widget_show_all(window.menubar);
    return {};
}

Result<void> GtkBackend::popup_menu(WindowId id, const MenuEntry& menu, std::optional<PhysicalPosition> at,
                                    MenuClick on_click) {
    auto w = impl_->find_or_fail(id);
    if (!w) return std::unexpected(w.error());
    auto target = std::make_shared<MenuTarget>(MenuTarget{impl_.get(), id, std::move(on_click)});
    // A popup gets no accelerators, so its items show none.
    GtkWidget* popup = build_items(gtk_menu_new(), menu, target, nullptr);
    // Attached to the window, so that it goes with it; once closed it goes at once.
    gtk_menu_attach_to_widget(GTK_MENU(popup), GTK_WIDGET((*w)->window), nullptr);
    g_signal_connect(popup, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                         // Destroyed from an idle callback, not inside the deactivate handler, so
                         // the menu is not freed while GTK is still emitting its signals.
                         g_idle_add([](gpointer p) { return gtk_widget_destroy(GTK_WIDGET(p)), G_SOURCE_REMOVE; }, shell);
                     }),
                     nullptr);
    gtk_widget_show_all(popup);
    GdkWindow* area = gtk_widget_get_window(GTK_WIDGET((*w)->view));
    // With a position, the menu's top-left corner goes at that point, taken as given relative to
    // the web view's GdkWindow. Without a position, or before the view has a window, the menu
    // opens at the pointer.
    if (at && area) {
        const GdkRectangle rect{at->x, at->y, 1, 1};
        gtk_menu_popup_at_rect(GTK_MENU(popup), area, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
    } else {
        gtk_menu_popup_at_pointer(GTK_MENU(popup), nullptr);
    }
    return {};
}

}  // namespace kavet::framework::gtk
