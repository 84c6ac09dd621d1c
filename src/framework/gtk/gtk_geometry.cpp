// The GTK backend's geometry: displays, the display of a window, and the window's place and size.
// GDK speaks logical pixels; the framework speaks physical ones (logical times the scale factor).
#include <algorithm>
#include <cmath>
#include <optional>

#include <gdk/gdkx.h>

#include "framework/gtk/gtk_impl.hpp"

namespace kavet::framework::gtk {

namespace {

PhysicalPosition physical_position(int x, int y, int scale) { return {x * scale, y * scale}; }

PhysicalSize physical_size(int width, int height, int scale) {
    return {static_cast<uint32_t>(std::max(0, width * scale)), static_cast<uint32_t>(std::max(0, height * scale))};
}

DisplayInfo display_info(GdkMonitor* monitor) {
    DisplayInfo info;
    if (const char* model = gdk_monitor_get_model(monitor)) info.name = model;
    const int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    info.position = physical_position(area.x, area.y, scale);
    info.size = physical_size(area.width, area.height, scale);
    gdk_monitor_get_workarea(monitor, &area);
    info.work_area = {physical_position(area.x, area.y, scale), physical_size(area.width, area.height, scale)};
    info.scale_factor = scale;
    return info;
}

// The native window, realised if it has never been shown.
GdkWindow* native_window(GtkWindow* window) {
    gtk_widget_realize(GTK_WIDGET(window));
    return gtk_widget_get_window(GTK_WIDGET(window));
}

int to_logical(int64_t physical, int scale) { return static_cast<int>(std::lround(double(physical) / scale)); }

// The root position of the window manager's frame around `native`: the X server's own record of the
// ancestor that is a child of the root window, read at the moment of asking. (The frame-extents
// property can lag a moment behind a move or a maximise, and would give a corner a pixel off.)
std::optional<PhysicalPosition> frame_origin(GdkWindow* native) {
    if (!GDK_IS_X11_WINDOW(native)) return std::nullopt;
    Display* display = GDK_WINDOW_XDISPLAY(native);
    ::Window window = GDK_WINDOW_XID(native);
    for (;;) {
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count)) return std::nullopt;
        if (children) XFree(children);
        if (parent == root || parent == 0) {
            int x = 0, y = 0;
            ::Window child = 0;
            if (!XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child)) return std::nullopt;
            return PhysicalPosition{x, y};  // X11 coordinates are device pixels
        }
        window = parent;
    }
}

}  // namespace

Result<std::vector<DisplayInfo>> GtkBackend::monitors() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return fail(Error::Kind::Runtime, "no display is open");
    std::vector<DisplayInfo> out;
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) out.push_back(display_info(monitor));
    }
    return out;
}

Result<std::optional<DisplayInfo>> GtkBackend::display_of(WindowId id) {
    impl_->settle(id);
    auto w = impl_->find_or_fail(id);
    if (!w) return std::unexpected(w.error());
    GdkWindow* native = native_window((*w)->window);
    if (!native) return std::optional<DisplayInfo>();
    // The display with the largest part of the window, else the nearest one.
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(native), native);
    if (!monitor) return std::optional<DisplayInfo>();
    return std::optional<DisplayInfo>(display_info(monitor));
}

Result<PhysicalPosition> GtkBackend::outer_position(WindowId id) {
    impl_->settle(id);
    auto w = impl_->find_or_fail(id);
    if (!w) return std::unexpected(w.error());
    GdkWindow* native = native_window((*w)->window);
    if (!native) return fail(Error::Kind::Runtime, "the window has no native window");
    if (auto origin = frame_origin(native)) return *origin;
    GdkRectangle frame;
    gdk_window_get_frame_extents(native, &frame);
    return physical_position(frame.x, frame.y, gdk_window_get_scale_factor(native));
}

Result<void> GtkBackend::set_position(WindowId id, PhysicalPosition position) {
    auto w = impl_->find_or_fail(id);
    if (!w) return std::unexpected(w.error());
    // With the default gravity the window manager puts the frame's top-left corner at this point.
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET((*w)->window));
    gtk_window_move((*w)->window, to_logical(position.x, scale), to_logical(position.y, scale));
    impl_->request_sent(**w);
    return {};
}

Result<void> GtkBackend::set_size(WindowId id, PhysicalSize size) {
    auto w = impl_->find_or_fail(id);
    if (!w) return std::unexpected(w.error());
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET((*w)->window));
    const int width = std::max(1, to_logical(size.width, scale));
    const int height = std::max(1, to_logical(size.height, scale));
    if (!(*w)->resizable) gtk_widget_set_size_request((*w)->view, width, height);
    gtk_window_resize((*w)->window, width, height);
    impl_->request_sent(**w);
    return {};
}

}  // namespace kavet::framework::gtk
