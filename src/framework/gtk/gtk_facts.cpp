// The GTK backend's answers to the page facilities: what a window reports about itself, the primary
// display, the mouse pointer, and the un-maximise and developer-tools switches.
#include <cctype>
#include <string>

#include "framework/gtk/gtk_impl.hpp"

namespace kavet::framework::gtk {

namespace {

// Converts a logical size to physical pixels. A negative product is clamped to 0 before the
// unsigned cast, so 800 at scale 2 gives 1600, and -5 at scale 2 gives 0 rather than a
// wrapped-around value.
PhysicalSize scaled(int width, int height, int scale) {
    return {static_cast<uint32_t>(std::max(0, width * scale)), static_cast<uint32_t>(std::max(0, height * scale))};
}

// A dark theme: the application asks for the dark variant, or the theme's name says so ("Adwaita-dark").
bool dark_theme() {
    GtkSettings* settings = gtk_settings_get_default();
    // With no default settings there is nothing to read, and the theme counts as light.
    if (!settings) return false;
    gboolean prefer_dark = FALSE;
    gchar* name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
    // A missing name becomes an empty string, so only the prefer-dark flag can decide.
    // Lower-casing first lets "Adwaita-Dark" match the "-dark" suffix as well.
    std::string theme = name ? name : "";
    g_free(name);
    for (char& c : theme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return prefer_dark || theme.ends_with("-dark") || theme.ends_with(":dark");
}

}  // namespace

// Builds the snapshot from GDK's native window after outer_position has waited for pending
// geometry requests, so it reflects moves and resizes the window manager has carried out. Every
// logical value is multiplied by the window's scale factor.
Result<WindowFacts> GtkBackend::window_facts(WindowId id) {
    auto outer = outer_position(id);  // settles the window first
    if (!outer) return std::unexpected(outer.error());
    auto w = impl_->find_or_fail(id);
    if (!w) return std::unexpected(w.error());
    GtkWindow* window = (*w)->window;
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
    if (!native) return fail(Error::Kind::Runtime, "the window has no native window");
    const int scale = gdk_window_get_scale_factor(native);
    const GdkWindowState state = gdk_window_get_state(native);
    WindowFacts facts;
    const char* title = gtk_window_get_title(window);
    facts.title = title ? title : "";
    int x = 0, y = 0;
    // The origin is the client area's root position in logical pixels: (100, 50) at scale 2 is
    // reported as (200, 100).
    gdk_window_get_origin(native, &x, &y);
    facts.inner_position = {x * scale, y * scale};
    facts.outer_position = *outer;
    facts.inner_size = scaled(gdk_window_get_width(native), gdk_window_get_height(native), scale);
    GdkRectangle frame;
    // The frame extents cover the window manager's frame as well as the content, and give the
    // outer size.
    gdk_window_get_frame_extents(native, &frame);
    facts.outer_size = scaled(frame.width, frame.height, scale);
    // The web view's allocation is relative to the content area; a menu bar above it moves it down.
    GtkAllocation view;
    gtk_widget_get_allocation((*w)->view, &view);
    facts.webview_position = {view.x * scale, view.y * scale};
    facts.webview_size = scaled(view.width, view.height, scale);
    facts.scale_factor = scale;
    // Fullscreen, minimised and always-on-top come from the one state read above. Maximised,
    // focused and the remaining flags are asked of the GtkWindow itself.
    facts.fullscreen = state & GDK_WINDOW_STATE_FULLSCREEN;
    facts.minimized = state & GDK_WINDOW_STATE_ICONIFIED;
    facts.maximized = gtk_window_is_maximized(window);
    facts.focused = gtk_window_is_active(window);
    facts.decorated = gtk_window_get_decorated(window);
    facts.resizable = gtk_window_get_resizable(window);
    facts.maximizable = facts.resizable;  // GTK maximises exactly the windows that can be resized
    facts.minimizable = true;
    facts.closable = gtk_window_get_deletable(window);
    facts.visible = gtk_widget_get_visible(GTK_WIDGET(window));
    facts.enabled = gtk_widget_get_sensitive(GTK_WIDGET(window));
    facts.always_on_top = state & GDK_WINDOW_STATE_ABOVE;
    facts.dark = dark_theme();
    return facts;
}

// Returns an empty optional when there are no displays. Otherwise it returns the primary display,
// found by its index in GDK's monitor list.
Result<std::optional<DisplayInfo>> GtkBackend::primary_monitor() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return fail(Error::Kind::Runtime, "no display is open");
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    auto all = monitors();
    if (!all) return std::unexpected(all.error());
    if (all->empty()) return std::optional<DisplayInfo>();
    // The primary display's entry in the list (GDK may name none: then the first display).
    for (int i = 0; primary && i < gdk_display_get_n_monitors(display); ++i)
        if (gdk_display_get_monitor(display, i) == primary && size_t(i) < all->size())
            return std::optional<DisplayInfo>((*all)[i]);
    return std::optional<DisplayInfo>(all->front());
}

// A display with no pointer device gives an empty optional, not an error. The scale comes from the
// root window of the screen the pointer is on, and is 1 when GDK names no screen. For example,
// (300, 200) at scale 2 gives (600, 400).
Result<std::optional<PhysicalPosition>> GtkBackend::cursor_position() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return fail(Error::Kind::Runtime, "no display is open");
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::optional<PhysicalPosition>();
    GdkScreen* screen = nullptr;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, &screen, &x, &y);
    const int scale = screen ? gdk_window_get_scale_factor(gdk_screen_get_root_window(screen)) : 1;
    return std::optional<PhysicalPosition>(PhysicalPosition{x * scale, y * scale});
}

Result<void> GtkBackend::unmaximize(WindowId id) {
    auto w = impl_->find_or_fail(id);
    if (!w) return std::unexpected(w.error());
    gtk_window_unmaximize((*w)->window);
    // Marks the window unsettled, so the next geometry query waits for the window manager to
    // finish un-maximising.
    impl_->request_sent(**w);
    return {};
}

Result<void> GtkBackend::toggle_devtools(WindowId id) {
    auto w = impl_->find_or_fail(id);
    if (!w) return std::unexpected(w.error());
    // Returns the loaded engine or loads it now, and its load error becomes this call's error.
    auto engine = impl_->web_engine();
    if (!engine) return std::unexpected(engine.error());
    (*engine)->toggle_devtools((*w)->view);
    return {};
}

}  // namespace kavet::framework::gtk
