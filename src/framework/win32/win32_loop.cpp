// The Win32 backend's event loop: start-up, the thread's message loop, the task queue and the end.
#include <vector>

#include "framework/win32/win32_impl.hpp"

namespace kavet::framework::win32 {

namespace {

LRESULT CALLBACK dispatch_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_KAVET_DRAIN) {
        auto* impl = reinterpret_cast<Win32Backend::Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (impl) guard([&] { impl->drain(); });
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

void Win32Backend::Impl::drain() {
    // Run the tasks that are queued now; later ones wait for the next drain message, so that a stream
    // of posts cannot starve the window messages. Only this runs tasks, so they run in posting order.
    size_t budget;
    {
        std::lock_guard lock(mutex);
        drain_posted = false;
        budget = queue.size();
    }
    for (size_t i = 0; i < budget; ++i) {
        std::function<void()> task;
        {
            std::lock_guard lock(mutex);
            if (queue.empty() || quit_status) return;
            task = std::move(queue.front());
            queue.pop_front();
        }
        task();
    }
    std::lock_guard lock(mutex);
    if (!queue.empty() && !quit_status && !drain_posted)
        drain_posted = PostMessageW(dispatcher, WM_KAVET_DRAIN, 0, 0) != FALSE;
}

NativeWindow* Win32Backend::Impl::find(WindowId id) {
    auto it = windows.find(id);
    return it == windows.end() ? nullptr : &it->second;
}

NativeWindow* Win32Backend::Impl::find(HWND hwnd) {
    for (auto& [id, w] : windows)
        if (w.hwnd == hwnd) return &w;
    return nullptr;
}

Result<NativeWindow*> Win32Backend::Impl::find_or_fail(WindowId id) {
    if (NativeWindow* w = find(id)) return w;
    return fail(Error::Kind::WindowNotFound);
}

Win32Backend::Win32Backend() : impl_(std::make_unique<Impl>()) {}

Win32Backend::~Win32Backend() {
    impl_->listener = nullptr;
    std::vector<HWND> windows;
    for (auto& [id, w] : impl_->windows) windows.push_back(w.hwnd);
    for (HWND hwnd : windows) DestroyWindow(hwnd);
    if (impl_->dispatcher) DestroyWindow(impl_->dispatcher);
}

Result<void> Win32Backend::start(BackendListener& listener) {
    if (impl_->listener) return fail(Error::Kind::Runtime, "the window backend is already started");
    impl_->main_thread = GetCurrentThreadId();
    HINSTANCE module = GetModuleHandleW(nullptr);

    WNDCLASSEXW dispatch_class{};
    dispatch_class.cbSize = sizeof dispatch_class;
    dispatch_class.lpfnWndProc = dispatch_proc;
    dispatch_class.hInstance = module;
    dispatch_class.lpszClassName = DISPATCH_CLASS;
    if (!RegisterClassExW(&dispatch_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return fail(Error::Kind::Runtime, "cannot register the dispatcher's window class (os error " +
                                              std::to_string(GetLastError()) + ")");
    if (!register_window_class(module))
        return fail(Error::Kind::Runtime, "cannot register the window class (os error " + std::to_string(GetLastError()) + ")");
    impl_->dispatcher = CreateWindowExW(0, DISPATCH_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, nullptr);
    if (!impl_->dispatcher)
        return fail(Error::Kind::Runtime, "cannot create the dispatcher window (os error " + std::to_string(GetLastError()) + ")");
    SetWindowLongPtrW(impl_->dispatcher, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(impl_.get()));
    impl_->listener = &listener;
    return {};
}

int Win32Backend::run(std::function<void()> on_ready) {
    // The ready callback comes first, ahead of any task posted before the loop runs.
    guard(on_ready);
    bool quit_now;
    {
        std::lock_guard lock(impl_->mutex);
        quit_now = impl_->quit_status.has_value();
    }
    if (!quit_now) {
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
            std::lock_guard lock(impl_->mutex);
            if (impl_->quit_status) break;
        }
    }
    std::deque<std::function<void()>> dropped;
    int status;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->closed = true;
        dropped.swap(impl_->queue);
        status = impl_->quit_status.value_or(0);
    }
    dropped.clear();  // destroyed unrun, outside the lock (their destructors may post)
    return status;
}

bool Win32Backend::post(std::function<void()> task) {
    std::lock_guard lock(impl_->mutex);
    if (impl_->closed || impl_->quit_status || !impl_->dispatcher) return false;
    impl_->queue.push_back(std::move(task));
    if (!impl_->drain_posted) impl_->drain_posted = PostMessageW(impl_->dispatcher, WM_KAVET_DRAIN, 0, 0) != FALSE;
    return true;
}

void Win32Backend::quit(int status) {
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->quit_status) impl_->quit_status = status;
    }
    // Wakes the loop, which then sees the status; the posted message is enough from any thread.
    if (impl_->dispatcher) PostMessageW(impl_->dispatcher, WM_NULL, 0, 0);
}

}  // namespace kavet::framework::win32
