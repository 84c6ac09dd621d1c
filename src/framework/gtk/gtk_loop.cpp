// The GTK backend's event loop: start-up, the GLib main loop, the task queue and the end of the loop.
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "framework/gtk/gtk_impl.hpp"

namespace kavet::framework::gtk {

namespace {

gboolean drain_queue(gpointer data) {
    auto* impl = static_cast<GtkBackend::Impl*>(data);
    if (impl->settling) {
        // Reached from a nested loop: the tasks wait until the query has its answer.
        std::lock_guard lock(impl->mutex);
        impl->drain_source = 0;
        return G_SOURCE_REMOVE;
    }
    // Run the tasks that are queued now; later ones wait for the next dispatch, so that a stream of
    // posts cannot starve the window system's own events. Only this source runs tasks, so they run
    // strictly in posting order.
    size_t budget;
    {
        std::lock_guard lock(impl->mutex);
        budget = impl->queue.size();
    }
    for (size_t i = 0; i < budget; ++i) {
        std::function<void()> task;
        {
            std::lock_guard lock(impl->mutex);
            if (impl->queue.empty() || impl->quit_status) break;
            task = std::move(impl->queue.front());
            impl->queue.pop_front();
        }
        guard(task);
    }
    std::lock_guard lock(impl->mutex);
    if (!impl->queue.empty() && !impl->quit_status) return G_SOURCE_CONTINUE;
    impl->drain_source = 0;
    return G_SOURCE_REMOVE;
}

gboolean run_ready(gpointer data) {
    guard([&] { (*static_cast<std::function<void()>*>(data))(); });
    return G_SOURCE_REMOVE;
}

void delete_ready(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

bool GtkBackend::Impl::post(std::function<void()> task) {
    std::lock_guard lock(mutex);
    if (closed || quit_status) return false;
    queue.push_back(std::move(task));
    schedule_drain();
    return true;
}

void GtkBackend::Impl::schedule_drain() {
    if (drain_source == 0 && !queue.empty()) drain_source = g_idle_add_full(G_PRIORITY_DEFAULT, drain_queue, this, nullptr);
}

NativeWindow* GtkBackend::Impl::find(WindowId id) {
    auto it = windows.find(id);
    return it == windows.end() ? nullptr : &it->second;
}

Result<NativeWindow*> GtkBackend::Impl::find_or_fail(WindowId id) {
    if (NativeWindow* w = find(id)) return w;
    return fail(Error::Kind::WindowNotFound);
}

GtkBackend::GtkBackend() : impl_(std::make_unique<Impl>()) {}

GtkBackend::~GtkBackend() {
    // The program ends without this; a test that drops a backend gets its windows destroyed quietly,
    // so that no web view is left to call into the freed backend.
    impl_->listener = nullptr;
    std::vector<GtkWindow*> windows;
    for (auto& [id, w] : impl_->windows) windows.push_back(w.window);
    for (GtkWindow* window : windows) gtk_widget_destroy(GTK_WIDGET(window));
    std::lock_guard lock(impl_->mutex);
    if (impl_->drain_source != 0) g_source_remove(impl_->drain_source);
    if (impl_->loop) g_main_loop_unref(impl_->loop);
}

Result<void> GtkBackend::start(BackendListener& listener) {
    if (impl_->listener) return fail(Error::Kind::Runtime, "the GTK backend is already started");
    impl_->main_thread = std::this_thread::get_id();
    // WebKit keeps its caches and data under the program's name, and the window class takes it too. The
    // web engine itself starts with the first window (gtk_engine.cpp).
    if (!g_get_prgname()) g_set_prgname(program_invocation_short_name);
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        return fail(Error::Kind::Runtime, std::string("cannot open a display (DISPLAY is ") +
                                              (display && *display ? std::string("\"") + display + "\"" : "not set") +
                                              "); a window system is needed to show windows");
    }
    impl_->listener = &listener;
    impl_->loop = g_main_loop_new(nullptr, FALSE);
    return {};
}

int GtkBackend::run(std::function<void()> on_ready) {
    // The ready callback is the first thing the loop dispatches, ahead of tasks posted before.
    g_idle_add_full(G_PRIORITY_HIGH, run_ready, new std::function<void()>(std::move(on_ready)), delete_ready);
    bool quit_before_run;
    {
        std::lock_guard lock(impl_->mutex);
        quit_before_run = impl_->quit_status.has_value();
    }
    if (!quit_before_run) g_main_loop_run(impl_->loop);

    std::deque<std::function<void()>> dropped;
    int status;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->closed = true;
        dropped.swap(impl_->queue);
        if (impl_->drain_source != 0) g_source_remove(impl_->drain_source);
        impl_->drain_source = 0;
        status = impl_->quit_status.value_or(0);
    }
    dropped.clear();  // destroyed unrun, outside the lock (their destructors may post)
    return status;
}

bool GtkBackend::post(std::function<void()> task) { return impl_->post(std::move(task)); }

void GtkBackend::quit(int status) {
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->quit_status) impl_->quit_status = status;
    }
    if (impl_->loop) g_main_loop_quit(impl_->loop);
}

}  // namespace kavet::framework::gtk

#if defined(__SANITIZE_ADDRESS__)
// Programs with GTK windows unwind allocation stacks in full: GTK and the libraries below it have no
// frame pointers, and the leak suppressions (cmake/sanitizers/lsan.supp) match functions deep inside
// them. Programs without windows keep the fast unwinder.
// They also leave the thread-local blocks of loaded modules out of the leak check: the runtime's
// record of them, gathered by watching __tls_get_addr, holds a wild range for a thread of the web
// engine with this C library, and the check before the program ends would read unmapped memory and
// fail. Stacks and the static thread-local blocks are still searched.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0:intercept_tls_get_addr=0"; }
#endif
