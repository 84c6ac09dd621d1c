// Inside the Win32 backend: the state shared by its loop, window and geometry parts.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "framework/app.hpp"
#include "framework/guard.hpp"
#include "framework/win32/win32_backend.hpp"

namespace kavet::framework::win32 {

struct NativeWindow {
    HWND hwnd = nullptr;
    HICON big_icon = nullptr;  // made from the window's icon image; destroyed with the window
    HICON small_icon = nullptr;
    // Bounds of the client area in physical pixels; 0 for none.
    LONG min_width = 0, min_height = 0, max_width = 0, max_height = 0;
};

struct Win32Backend::Impl {
    BackendListener* listener = nullptr;
    DWORD main_thread = 0;
    HWND dispatcher = nullptr;  // message-only window that runs the posted tasks

    // Tasks posted from any thread, run in posting order when the dispatcher gets its drain message.
    std::mutex mutex;
    std::deque<std::function<void()>> queue;
    bool drain_posted = false;
    bool closed = false;
    std::optional<int> quit_status;

    std::map<WindowId, NativeWindow> windows;
    WindowId next_id = 1;
    std::optional<bool> runtime_found;  // the web-view runtime check, made once

    NativeWindow* find(WindowId id);
    Result<NativeWindow*> find_or_fail(WindowId id);
    NativeWindow* find(HWND hwnd);
    void drain();
    // The window procedure's part of the backend (win32_window.cpp).
    LRESULT window_message(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
};

// Window class names of this backend.
inline constexpr wchar_t WINDOW_CLASS[] = L"kavet-window";
inline constexpr wchar_t DISPATCH_CLASS[] = L"kavet-dispatch";
// The dispatcher's message that runs the queued tasks.
inline constexpr UINT WM_KAVET_DRAIN = WM_APP + 1;
// The program file's icon group.
inline constexpr WORD APP_ICON_ID = 32512;

// Registers the window class of the backend's windows (win32_window.cpp).
bool register_window_class(HINSTANCE module);

// Displays (win32_monitors.cpp): the record of one display, nothing when its information can no longer
// be read; every display in enumeration order, leaving out those.
std::optional<DisplayInfo> display_info(HMONITOR monitor);
std::vector<DisplayInfo> list_displays();

}  // namespace kavet::framework::win32
