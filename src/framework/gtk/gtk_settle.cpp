// Waiting for the window manager. On X11 a move, a resize or a maximise of a mapped window is a request
// that the window manager carries out later; a query right after it would report the old place. Before
// answering a query about a window with such requests outstanding, the backend sends the window manager
// a state request that changes nothing (remove no state) and waits, for at most a second, for the
// window manager to write the window's _NET_WM_STATE again, as openbox does for every state request:
// it handles requests in order, so by then it has carried out the earlier ones. Only a write that the
// X server reports after it has passed our request on counts as the answer: the window manager also
// writes that property while it takes on a new window, and such a write, still queued when the query
// starts, would end the wait before the window manager has read our requests. A window manager that
// does not answer costs the query that second.
#include <gdk/gdkx.h>

#include "framework/gtk/gtk_impl.hpp"

namespace kavet::framework::gtk {

namespace {

constexpr guint SETTLE_LIMIT_MS = 1000;
constexpr guint MAP_LIMIT_MS = 5000;

struct Answer {
    ::Window xid;
    Atom state;
    unsigned long sent = 0;  // serial of the request that carries the state request to the window manager
    bool arrived = false;
    bool timed_out = false;
};

GdkFilterReturn watch_state(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto* answer = static_cast<Answer*>(data);
    const auto* event = static_cast<XEvent*>(xevent);
    // An event's serial is that of the last request of ours that the server had handled when the event
    // arose: from `sent` on, the window manager may have read our state request.
    if (event->type == PropertyNotify && event->xproperty.window == answer->xid &&
        event->xproperty.atom == answer->state && event->xany.serial >= answer->sent)
        answer->arrived = true;
    return GDK_FILTER_CONTINUE;
}

gboolean time_out(gpointer data) {
    static_cast<Answer*>(data)->timed_out = true;
    return G_SOURCE_REMOVE;
}

bool ping_window_manager(GdkWindow* native, Answer& answer) {
    GdkDisplay* display = gdk_window_get_display(native);
    // Without a window manager that speaks _NET_WM_STATE nobody would answer (nor delay the requests).
    if (!gdk_x11_screen_supports_net_wm_hint(gdk_window_get_screen(native),
                                                             gdk_atom_intern_static_string("_NET_WM_STATE")))
        return false;
    XClientMessageEvent message{};
    message.type = ClientMessage;
    message.window = GDK_WINDOW_XID(native);
    message.message_type = gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_STATE");
    message.format = 32;
    message.data.l[0] = 0;  // remove ...
    message.data.l[1] = 0;  // ... no state at all
    message.data.l[2] = 0;
    message.data.l[3] = 1;  // from an application
    answer.sent = NextRequest(GDK_DISPLAY_XDISPLAY(display));
    XSendEvent(GDK_DISPLAY_XDISPLAY(display), gdk_x11_get_default_root_xwindow(), False,
               SubstructureRedirectMask | SubstructureNotifyMask, reinterpret_cast<XEvent*>(&message));
    gdk_display_flush(display);
    return true;
}

}  // namespace

void GtkBackend::Impl::request_sent(NativeWindow& window) {
    // GTK sends a new size at its next layout; send it now, so that the requests go out in call order.
    // A window not mapped yet takes the requests with it when the window manager maps it.
    if (gtk_widget_get_mapped(GTK_WIDGET(window.window))) gtk_container_check_resize(GTK_CONTAINER(window.window));
    window.unsettled = true;
}

namespace {

// Whether the window is shown and waits for the window manager to take it on: the X server's own
// record (GDK's state flags change at the show, before the window manager has mapped anything). An
// iconified window is unmapped on purpose and waits for nothing.
bool awaiting_map(GtkWindow* window, GdkWindow* native) {
    if (!gtk_widget_get_visible(GTK_WIDGET(window))) return false;
    if (gdk_window_get_state(native) & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN)) return false;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(GDK_WINDOW_XDISPLAY(native), GDK_WINDOW_XID(native), &attributes)) return false;
    return attributes.map_state == IsUnmapped;
}

// A window shown moments ago may still wait for the window manager to map it (and to carry out the
// requests made meanwhile): wait for that, at most MAP_LIMIT_MS, with the same nested loop.
void wait_until_mapped(GtkWindow* window, GdkWindow* native) {
    if (!awaiting_map(window, native)) return;
    Answer answer{};
    const guint timer = g_timeout_add(MAP_LIMIT_MS, time_out, &answer);
    while (awaiting_map(window, native) && !answer.timed_out) g_main_context_iteration(nullptr, TRUE);
    if (!answer.timed_out) g_source_remove(timer);
}

}  // namespace

void GtkBackend::Impl::settle(WindowId id) {
    NativeWindow* window = find(id);
    if (!window || !window->unsettled) return;
    window->unsettled = false;
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window->window));
    if (!native || !GDK_IS_X11_WINDOW(native)) return;
    // Nested loops below: window-system events go on, while posted tasks and page calls wait (see
    // `settling`), so that nothing of the framework runs inside the query.
    settling = true;
    g_object_ref(native);
    wait_until_mapped(window->window, native);
    Answer answer{GDK_WINDOW_XID(native),
                  gdk_x11_get_xatom_by_name_for_display(gdk_window_get_display(native), "_NET_WM_STATE")};
    gdk_window_add_filter(native, watch_state, &answer);
    if (ping_window_manager(native, answer)) {
        const guint timer = g_timeout_add(SETTLE_LIMIT_MS, time_out, &answer);
        while (!answer.arrived && !answer.timed_out) g_main_context_iteration(nullptr, TRUE);
        if (!answer.timed_out) g_source_remove(timer);
    }
    gdk_window_remove_filter(native, watch_state, &answer);
    g_object_unref(native);
    settling = false;
    std::lock_guard lock(mutex);
    if (!quit_status) schedule_drain();
}

}  // namespace kavet::framework::gtk
