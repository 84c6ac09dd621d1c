// The Win32 backend's windows: the window class, creation from the window settings, the setters,
// close and hide, and the window procedure.
#include <cmath>
#include <vector>

#include "framework/win32/webview_runtime.hpp"
#include "framework/win32/win32_impl.hpp"
#include "platform/win32/wide_text.hpp"

namespace kavet::framework::win32 {

namespace {

// Routes each message to the backend that created the window; messages that arrive before
// WM_NCCREATE has stored the backend go straight to the default procedure.
LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    // The backend comes with the creation message and stays as the window's user data.
    if (message == WM_NCCREATE)
        SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<const CREATESTRUCTW*>(lparam)->lpCreateParams));
    if (auto* impl = reinterpret_cast<Win32Backend::Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) {
        LRESULT result = 0;
        guard([&] { result = impl->window_message(hwnd, message, wparam, lparam); });
        return result;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

// Decorated windows start from the full overlapped style; undecorated ones are pop-ups that keep
// the system menu and the minimize and maximize boxes. Each setting that is off then removes its
// parts, and a window that is not resizable also loses its maximize box.
DWORD style_of(const WindowSpec& spec, bool decorations) {
    DWORD style = decorations ? WS_OVERLAPPEDWINDOW : (WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX);
    if (!spec.resizable) style &= ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
    if (!spec.maximizable) style &= ~WS_MAXIMIZEBOX;
    if (!spec.minimizable) style &= ~WS_MINIMIZEBOX;
    return style | WS_CLIPCHILDREN;
}

// A missing value becomes 0, and a present one is rounded to the nearest pixel: 10.5 gives 11,
// 10.4 gives 10.
LONG pixels(std::optional<double> value) { return value ? static_cast<LONG>(std::lround(*value)) : 0; }

// The outer size of a window whose client area is width × height.
SIZE outer_size(LONG width, LONG height, DWORD style, DWORD ex_style) {
    // AdjustWindowRectEx grows the rectangle by the frame and caption that style and ex_style
    // imply, with no menu bar counted.
    RECT rect{0, 0, width, height};
    AdjustWindowRectEx(&rect, style, FALSE, ex_style);
    return {rect.right - rect.left, rect.bottom - rect.top};
}

// A window icon from RGBA pixels (rows top to bottom): a 32-bit top-down DIB with its alpha.
HICON make_icon(const IconImage& image) {
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = static_cast<LONG>(image.width);
    // A negative height makes the DIB top-down, so its first row is the image's top row, matching
    // the input order.
    header.bV5Height = -static_cast<LONG>(image.height);
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    // With these masks, each 32-bit pixel lies in memory as blue, green, red, alpha.
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP color = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (!color) return nullptr;
    auto* out = static_cast<uint8_t*>(bits);
    // Copies whole pixels only; a trailing group of fewer than four bytes is ignored.
    for (size_t i = 0; i + 3 < image.pixels.size(); i += 4) {  // RGBA to BGRA
        out[i] = image.pixels[i + 2];
        out[i + 1] = image.pixels[i + 1];
        out[i + 2] = image.pixels[i];
        out[i + 3] = image.pixels[i + 3];
    }
    // A one-bit mask of the image's size, which ICONINFO needs alongside the color bitmap that
    // carries the alpha.
    HBITMAP mask = CreateBitmap(static_cast<int>(image.width), static_cast<int>(image.height), 1, 1, nullptr);
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmMask = mask;
    info.hbmColor = color;
    HICON icon = CreateIconIndirect(&info);
    // CreateIconIndirect copies both bitmaps into the icon, so they are deleted here whether or
    // not the icon was made.
    DeleteObject(mask);
    DeleteObject(color);
    return icon;
}

}  // namespace

bool register_window_class(HINSTANCE module) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = window_proc;
    window_class.hInstance = module;
    // The program file's icon group; a window given an icon image of its own shows that instead.
    window_class.hIcon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(APP_ICON_ID), IMAGE_ICON, 0, 0,
                                                       LR_DEFAULTSIZE | LR_SHARED));
    // LR_SHARED icons belong to the system and are not destroyed here, unlike the per-window
    // icons.
    window_class.hIconSm = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(APP_ICON_ID), IMAGE_ICON,
                                                         GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                                                         LR_SHARED));
    window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // the arrow
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    window_class.lpszClassName = WINDOW_CLASS;
    // A class that is already registered, as on a second start in the same process, counts as
    // success.
    return RegisterClassExW(&window_class) || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

LRESULT Win32Backend::Impl::window_message(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    // The window's client-area bounds become outer tracking sizes using its current style, and a
    // bound of 0 leaves the system's value. If the frame adds 16 pixels of width, a min_width of
    // 400 becomes a ptMinTrackSize.x of 416.
    case WM_GETMINMAXINFO: {
        NativeWindow* w = find(hwnd);
        // This message can arrive while CreateWindowExW runs, before the window is in the map;
        // such calls fall back to the default procedure.
        if (!w) break;
        auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
        const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
        const DWORD ex_style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
        if (w->min_width || w->min_height) {
            const SIZE min = outer_size(w->min_width, w->min_height, style, ex_style);
            if (w->min_width) info->ptMinTrackSize.x = min.cx;
            if (w->min_height) info->ptMinTrackSize.y = min.cy;
        }
        if (w->max_width || w->max_height) {
            const SIZE max = outer_size(w->max_width, w->max_height, style, ex_style);
            if (w->max_width) info->ptMaxTrackSize.x = max.cx;
            if (w->max_height) info->ptMaxTrackSize.y = max.cy;
        }
        return 0;
    }
    // Frees the window's own icons and drops its entry before telling the listener, so the id is
    // already gone when the listener runs. The loop stops right after the erase, which invalidates
    // the iterator.
    case WM_DESTROY: {
        for (auto it = windows.begin(); it != windows.end(); ++it) {
            if (it->second.hwnd != hwnd) continue;
            const WindowId id = it->first;
            if (it->second.big_icon) DestroyIcon(it->second.big_icon);
            if (it->second.small_icon) DestroyIcon(it->second.small_icon);
            windows.erase(it);
            if (listener) listener->on_window_destroyed(id);
            break;
        }
        return 0;
    }
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

Result<WindowId> Win32Backend::create_window(const WindowCreateParams& params) {
    // The web-view runtime is looked for once, before the first window.
    if (!impl_->runtime_found) {
        // The answer is kept, so the dialog is shown at most once per backend, and every later
        // creation fails at once when the runtime is missing.
        impl_->runtime_found = installed_runtime_version().has_value();
        if (!*impl_->runtime_found) show_missing_runtime_dialog();
    }
    if (!*impl_->runtime_found) return fail(Error::Kind::CreateWindow, std::string(MISSING_RUNTIME_ERROR));

    const WindowSpec& spec = params.spec;
    const DWORD style = style_of(spec, spec.decorations);
    const DWORD ex_style = 0;
    // The spec's size is the client area's; the window is created at the outer size that holds it.
    const SIZE size = outer_size(pixels(spec.width), pixels(spec.height), style, ex_style);
    int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
    // Both coordinates are needed to place the window; with either one missing, the system picks
    // the position.
    if (spec.x && spec.y) {
        x = pixels(spec.x);
        y = pixels(spec.y);
    }
    const std::wstring title = platform::win32::to_wide(spec.title);
    // The backend pointer passed last arrives as lpCreateParams in WM_NCCREATE, where window_proc
    // stores it.
    HWND hwnd = CreateWindowExW(ex_style, WINDOW_CLASS, title.c_str(), style, x, y, size.cx, size.cy, nullptr, nullptr,
                                GetModuleHandleW(nullptr), impl_.get());
    if (!hwnd) return fail(Error::Kind::CreateWindow, "CreateWindowExW failed (os error " + std::to_string(GetLastError()) + ")");

    // Ids only count up, so this backend never hands out a destroyed window's id again.
    const WindowId id = impl_->next_id++;
    NativeWindow& w = impl_->windows[id];
    w.hwnd = hwnd;
    w.min_width = pixels(spec.min_width);
    w.min_height = pixels(spec.min_height);
    w.max_width = pixels(spec.max_width);
    w.max_height = pixels(spec.max_height);
    if (params.icon) {
        // Two icons are made from the one image, one for each WM_SETICON slot, and each is
        // destroyed in WM_DESTROY. An icon that fails to be made leaves the class icon in its
        // slot.
        w.big_icon = make_icon(*params.icon);
        w.small_icon = make_icon(*params.icon);
        if (w.big_icon) SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(w.big_icon));
        if (w.small_icon) SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(w.small_icon));
    }
    // window_facts reads this grayed close item back as not closable.
    if (!spec.closable) EnableMenuItem(GetSystemMenu(hwnd, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
    if (spec.center) {
        RECT outer;
        GetWindowRect(hwnd, &outer);
        MONITORINFO info{};
        info.cbSize = sizeof info;
        if (GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &info)) {
            const RECT& work = info.rcWork;
            const LONG width = outer.right - outer.left, height = outer.bottom - outer.top;
            // Centers the outer rectangle on the work area using integer halves: a 1920-wide work
            // area at 0 and an 800-wide window give x = 560.
            SetWindowPos(hwnd, nullptr, work.left + (work.right - work.left - width) / 2,
                         work.top + (work.bottom - work.top - height) / 2, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }
    // The client area is where the web view goes; this build has none, so the window shows its background.
    if (spec.visible) {
        int show = spec.maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
        // Without focus, only a normal show avoids activation; a maximized show is activated
        // either way.
        if (!spec.focus) show = spec.maximized ? SW_SHOWMAXIMIZED : SW_SHOWNOACTIVATE;
        ShowWindow(hwnd, show);
        UpdateWindow(hwnd);
    } else if (spec.maximized) {
        // A hidden window keeps SW_HIDE but is marked to come up maximized when it is first shown.
        WINDOWPLACEMENT placement{};
        placement.length = sizeof placement;
        GetWindowPlacement(hwnd, &placement);
        placement.showCmd = SW_HIDE;
        placement.flags = WPF_RESTORETOMAXIMIZED;
        SetWindowPlacement(hwnd, &placement);
    }
    return id;
}

Result<void> Win32Backend::set_title(WindowId id, const std::string& title) {
    auto w = impl_->find_or_fail(id);
    if (!w) return std::unexpected(w.error());
    SetWindowTextW((*w)->hwnd, platform::win32::to_wide(title).c_str());
    return {};
}

Result<void> Win32Backend::set_decorations(WindowId id, bool decorations) {
    auto w = impl_->find_or_fail(id);
    if (!w) return std::unexpected(w.error());
    HWND hwnd = (*w)->hwnd;
    const DWORD old_style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
    // The frame's parts follow the window's other settings: keep the boxes it had.
    const DWORD kept = old_style & (WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE | WS_DISABLED | WS_CLIPCHILDREN |
                                    WS_MINIMIZEBOX | WS_MAXIMIZEBOX);
    const DWORD resizable = old_style & WS_THICKFRAME;
    // The sizing frame is carried over from the current style only when decorating; an undecorated
    // window is a pop-up without caption or sizing frame.
    const DWORD style = decorations ? (kept | WS_CAPTION | WS_SYSMENU | resizable)
                                    : ((kept | WS_POPUP | WS_SYSMENU) & ~WS_CAPTION);
    SetWindowLongPtrW(hwnd, GWL_STYLE, static_cast<LONG_PTR>(style));
    // SWP_FRAMECHANGED makes the system recompute the frame for the new style; changing the style
    // alone does not redraw it.
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return {};
}

Result<void> Win32Backend::maximize(WindowId id) {
    auto w = impl_->find_or_fail(id);
    if (!w) return std::unexpected(w.error());
    HWND hwnd = (*w)->hwnd;
    if (IsWindowVisible(hwnd)) {
        ShowWindow(hwnd, SW_MAXIMIZE);
        return {};
    }
    // A hidden window stays hidden, maximised once it is shown.
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    GetWindowPlacement(hwnd, &placement);
    placement.showCmd = SW_HIDE;
    // Unlike in create_window, the existing placement flags are kept and the maximize flag is
    // added to them.
    placement.flags |= WPF_RESTORETOMAXIMIZED;
    SetWindowPlacement(hwnd, &placement);
    return {};
}

Result<void> Win32Backend::focus(WindowId id) {
    auto w = impl_->find_or_fail(id);
    if (!w) return std::unexpected(w.error());
    HWND hwnd = (*w)->hwnd;
    // A hidden, minimized or already foreground window is left as it is, and the call still
    // succeeds.
    if (!IsWindowVisible(hwnd) || IsIconic(hwnd) || GetForegroundWindow() == hwnd) return {};
    if (!SetForegroundWindow(hwnd)) {
        // The system refuses a foreground change to a process that has had no input lately; a key
        // press of our own counts as input, and the second request goes through.
        INPUT keys[2]{};
        keys[0].type = keys[1].type = INPUT_KEYBOARD;
        keys[0].ki.wVk = keys[1].ki.wVk = VK_MENU;
        keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
        SendInput(2, keys, sizeof(INPUT));
        SetForegroundWindow(hwnd);
    }
    SetFocus(hwnd);
    return {};
}

// An unknown id is ignored: nothing is posted and no error is reported.
void Win32Backend::request_close(WindowId id) {
    // A close request as the user's close box sends it; the window procedure destroys the window.
    if (NativeWindow* w = impl_->find(id)) PostMessageW(w->hwnd, WM_CLOSE, 0, 0);
}

// Hides every window without destroying it; the windows keep their ids and entries.
void Win32Backend::hide_all() {
    for (auto& [id, w] : impl_->windows) ShowWindow(w.hwnd, SW_HIDE);
}

}  // namespace kavet::framework::win32
