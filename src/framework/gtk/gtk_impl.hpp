// Inside the GTK backend: the state shared by its loop, window, web-view and geometry parts.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <gtk/gtk.h>

#include "framework/app.hpp"
#include "framework/guard.hpp"
#include "framework/gtk/gtk_backend.hpp"
#include "framework/gtk/web_engine.hpp"

namespace kavet::framework::gtk {

struct NativeWindow {
    GtkWindow* window = nullptr;
    GtkWidget* view = nullptr;        // the web engine's web view
    GtkBox* box = nullptr;            // the menu bar, when there is one, above the web view
    GtkWidget* menubar = nullptr;
    GtkAccelGroup* accels = nullptr;  // the menu bar's accelerators
    bool resizable = true;
    bool unsettled = false;  // geometry requests sent that the window manager may not have carried out
};

struct GtkBackend::Impl {
    BackendListener* listener = nullptr;
    std::thread::id main_thread;
    GMainLoop* loop = nullptr;

    // Tasks posted from any thread, drained in posting order by one idle source on the main thread.
    std::mutex mutex;
    std::deque<std::function<void()>> queue;
    guint drain_source = 0;  // non-zero while a drain is scheduled
    bool closed = false;     // the loop has ended: nothing more is accepted
    std::optional<int> quit_status;

    std::map<WindowId, NativeWindow> windows;
    WindowId next_id = 1;
    // While a query waits for the window manager (gtk_settle.cpp), posted tasks and page calls wait too.
    bool settling = false;

    bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }
    bool post(std::function<void()> task);
    void schedule_drain();  // (with the mutex held) makes sure a drain is scheduled for a non-empty queue
    NativeWindow* find(WindowId id);
    Result<NativeWindow*> find_or_fail(WindowId id);

    // The window manager (gtk_settle.cpp): note a geometry request, and wait for it before a query.
    void request_sent(NativeWindow& window);
    void settle(WindowId id);

    // The web engine (gtk_engine.cpp), loaded when the first window is created. Declared last, so that
    // it goes before the rest of the backend.
    std::unique_ptr<EngineHost> engine_host;
    std::unique_ptr<WebEngine> engine;
    Result<WebEngine*> web_engine();
};

}  // namespace kavet::framework::gtk
