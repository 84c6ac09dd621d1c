// The GTK backend's windows: creation from the window settings, the setters, close and hide.
#include <cmath>

#include "framework/gtk/gtk_impl.hpp"

namespace kavet::framework::gtk {

namespace {

// What the destroy handler needs in order to find its window: the backend and the window's id. The
// signal connection owns it and frees it through free_window_ref.
struct WindowRef {
    GtkBackend::Impl* impl;
    WindowId id;
};

void free_window_ref(gpointer data, GClosure*) { delete static_cast<WindowRef*>(data); }

// Drops the window from the backend's table, then tells the listener. An id that is already gone
// (erase returns 0), or a backend with no listener, tells nobody, so each window is reported at
// most once.
void on_destroy(GtkWidget*, gpointer data) {
    auto* ref = static_cast<WindowRef*>(data);
    guard([&] {
        if (ref->impl->windows.erase(ref->id) == 0 || !ref->impl->listener) return;
        ref->impl->listener->on_window_destroyed(ref->id);
    });
}

// Rounds to the nearest int with halves away from zero: 2.5 gives 3 and -2.5 gives -3.
int logical(double value) { return static_cast<int>(std::lround(value)); }

// Sets only the hints that the spec names. One side of a pair sets the whole pair, with a missing
// minimum of 0 and a missing maximum of G_MAXSHORT, so max_width 800 alone gives 800 by
// G_MAXSHORT. With no bounds at all, the window's hints are left as they are.
void apply_size_hints(GtkWindow* window, const WindowSpec& spec) {
    GdkGeometry geometry{};
    int hints = 0;
    if (spec.min_width || spec.min_height) {
        geometry.min_width = logical(spec.min_width.value_or(0));
        geometry.min_height = logical(spec.min_height.value_or(0));
        hints |= GDK_HINT_MIN_SIZE;
    }
    if (spec.max_width || spec.max_height) {
        geometry.max_width = spec.max_width ? logical(*spec.max_width) : G_MAXSHORT;
        geometry.max_height = spec.max_height ? logical(*spec.max_height) : G_MAXSHORT;
        hints |= GDK_HINT_MAX_SIZE;
    }
    if (hints) gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
}

// Reads the pixels as 8-bit RGBA, four bytes a pixel, in rows of width*4 bytes; a 32 by 32 icon
// has a stride of 128. The window keeps its own reference to the pixbuf, so the local ones are
// dropped at once.
void apply_icon(GtkWindow* window, const IconImage& icon) {
    GBytes* bytes = g_bytes_new(icon.pixels.data(), icon.pixels.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                  static_cast<int>(icon.height), static_cast<int>(icon.width) * 4);
    g_bytes_unref(bytes);
    gtk_window_set_icon(window, pixbuf);
    g_object_unref(pixbuf);
}

void apply_spec(GtkWindow* window, GtkWidget* view, const WindowSpec& spec) {
    gtk_window_set_title(window, spec.title.c_str());
    gtk_window_set_default_size(window, logical(spec.width), logical(spec.height));
    apply_size_hints(window, spec);
    gtk_window_set_resizable(window, spec.resizable);
    // A window that cannot be resized takes its size from its content.
    if (!spec.resizable) gtk_widget_set_size_request(view, logical(spec.width), logical(spec.height));
    gtk_window_set_decorated(window, spec.decorations);
    gtk_window_set_focus_on_map(window, spec.focus);
    gtk_window_set_accept_focus(window, spec.focusable);
    // "x" and "y" place the window only together; "center" comes after them.
    if (spec.x && spec.y) gtk_window_move(window, logical(*spec.x), logical(*spec.y));
    if (spec.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (spec.maximized) gtk_window_maximize(window);
}

}  // namespace

Result<WindowId> GtkBackend::create_window(const WindowCreateParams& params) {
    auto engine = impl_->web_engine();
    if (!engine) return std::unexpected(engine.error());
    // The id is taken before the view is made and is not given back when the view fails, so ids
    // never repeat.
    const WindowId id = impl_->next_id++;
    GtkWidget* view = (*engine)->create_view(id, params);
    if (!view) return fail(Error::Kind::CreateWindow, "the web view could not be created");
    auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    auto* box = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
    gtk_box_pack_end(box, view, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(box));
    apply_spec(window, view, params.spec);
    if (params.icon) apply_icon(window, *params.icon);
    // WebKitGTK binds no zoom keys (ctrl with plus, minus or zero) nor ctrl+wheel zoom, so with zoom keys
    // off there is nothing to switch off; the end-to-end tests check that the page keeps its zoom.
    g_signal_connect_data(window, "destroy", G_CALLBACK(on_destroy), new WindowRef{impl_.get(), id}, free_window_ref,
                          GConnectFlags{});
    NativeWindow native{window, view, box};
    native.resizable = params.spec.resizable;
    // The window is in the table before its page loads and before it shows, so handlers that run
    // from then on can find it by id.
    impl_->windows[id] = native;

    (*engine)->load(view, params.url);
    gtk_widget_show(view);
    gtk_widget_show(GTK_WIDGET(box));
    // The view and box are shown already, so a hidden window needs only this one show later.
    if (params.spec.visible) gtk_widget_show(GTK_WIDGET(window));
    return id;
}

// A title moves nothing, so unlike the setters below it does not mark the window unsettled.
Result<void> GtkBackend::set_title(WindowId id, const std::string& title) {
    auto w = impl_->find_or_fail(id);
    if (!w) return std::unexpected(w.error());
    gtk_window_set_title((*w)->window, title.c_str());
    return {};
}

// Decorations change the frame and with it the window's geometry. The window is marked unsettled,
// so the next query waits for the window manager.
Result<void> GtkBackend::set_decorations(WindowId id, bool decorations) {
    auto w = impl_->find_or_fail(id);
    if (!w) return std::unexpected(w.error());
    gtk_window_set_decorated((*w)->window, decorations);
    impl_->request_sent(**w);
    return {};
}

// A maximise is carried out later by the window manager, so the window is marked unsettled for the
// next query.
Result<void> GtkBackend::maximize(WindowId id) {
    auto w = impl_->find_or_fail(id);
    if (!w) return std::unexpected(w.error());
    gtk_window_maximize((*w)->window);
    impl_->request_sent(**w);
    return {};
}

// Returns without effect for a hidden, already active or iconified window, so focusing never shows
// or restores a window.
Result<void> GtkBackend::focus(WindowId id) {
    auto w = impl_->find_or_fail(id);
    if (!w) return std::unexpected(w.error());
    GtkWindow* window = (*w)->window;
    if (!gtk_widget_get_visible(GTK_WIDGET(window)) || gtk_window_is_active(window)) return {};
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
    if (native && (gdk_window_get_state(native) & GDK_WINDOW_STATE_ICONIFIED)) return {};
    gtk_window_present_with_time(window, GDK_CURRENT_TIME);
    return {};
}

// Acts as the close button would, so the window's delete handling decides whether it goes. An
// unknown id is ignored.
void GtkBackend::request_close(WindowId id) {
    if (NativeWindow* w = impl_->find(id)) gtk_window_close(w->window);
}

// Hides without destroying, so each window stays in the table and no on_window_destroyed is sent.
void GtkBackend::hide_all() {
    for (auto& [id, w] : impl_->windows) gtk_widget_hide(GTK_WIDGET(w.window));
}

}  // namespace kavet::framework::gtk
