// Inside the GTK backend: the state shared by its loop, window, web-view and geometry parts.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "framework/app.hpp"
#include "framework/gtk/gtk_backend.hpp"

namespace kavet::framework::gtk {

// Runs a callback that GLib calls: an exception must not unwind through C frames, so it is a panic.
template <class F>
void guard(F&& f) noexcept {
    try {
        f();
    } catch (const std::exception& e) {
        panic(e.what());
    } catch (...) {
        panic("unknown exception in a GTK callback");
    }
}

struct NativeWindow {
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    bool resizable = true;
};

struct GtkBackend::Impl {
    BackendListener* listener = nullptr;
    std::thread::id main_thread;
    WebKitWebContext* web_context = nullptr;
    GMainLoop* loop = nullptr;

    // Tasks posted from any thread, drained in posting order by one idle source on the main thread.
    std::mutex mutex;
    std::deque<std::function<void()>> queue;
    guint drain_source = 0;  // non-zero while a drain is scheduled
    bool closed = false;     // the loop has ended: nothing more is accepted
    std::optional<int> quit_status;

    std::map<WindowId, NativeWindow> windows;
    WindowId next_id = 1;

    bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }
    bool post(std::function<void()> task);
    NativeWindow* find(WindowId id);
    Result<NativeWindow*> find_or_fail(WindowId id);

    // Web views (gtk_webview.cpp).
    void register_asset_scheme();
    WebKitWebView* create_web_view(WindowId id, const WindowCreateParams& params);
};

}  // namespace kavet::framework::gtk
