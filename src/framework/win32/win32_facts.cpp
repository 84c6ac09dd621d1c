// The Win32 backend's answers to the page facilities: what a window reports about itself, the primary
// display, the mouse pointer, and un-maximising. There is no web view yet, so no developer tools.
#include <algorithm>
#include <string>

#include "framework/win32/win32_impl.hpp"
#include "platform/win32/wide_text.hpp"

namespace kavet::framework::win32 {

namespace {

// Width and height of a rectangle, with a negative extent clamped to 0 so the unsigned cast cannot
// wrap.
PhysicalSize extent(const RECT& rect) {
    return {static_cast<uint32_t>(std::max<LONG>(0, rect.right - rect.left)),
            static_cast<uint32_t>(std::max<LONG>(0, rect.bottom - rect.top))};
}

}  // namespace

Result<WindowFacts> Win32Backend::window_facts(WindowId id) {
    auto w = impl_->find_or_fail(id);
    if (!w) return std::unexpected(w.error());
    HWND hwnd = (*w)->hwnd;
    WindowFacts facts;
    // Room for the reported length plus the terminator; the string is then cut to the count
    // GetWindowTextW actually copied, which can be shorter if the title changed in between.
    std::wstring title(static_cast<size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
    title.resize(static_cast<size_t>(GetWindowTextW(hwnd, title.data(), static_cast<int>(title.size()))));
    facts.title = platform::win32::to_utf8_lossy(title);
    RECT outer{}, client{};
    GetWindowRect(hwnd, &outer);
    GetClientRect(hwnd, &client);
    POINT origin{0, 0};
    // The client area's top-left corner in screen coordinates, which is the inner position.
    ClientToScreen(hwnd, &origin);
    facts.outer_position = {outer.left, outer.top};
    facts.outer_size = extent(outer);
    facts.inner_position = {origin.x, origin.y};
    facts.inner_size = extent(client);
    facts.webview_size = facts.inner_size;  // a menu bar is outside the client area
    if (auto display = display_info(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST)))
        facts.scale_factor = display->scale_factor;
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE));
    const auto ex_style = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
    facts.minimized = IsIconic(hwnd);
    facts.maximized = IsZoomed(hwnd);
    // Fullscreen here means maximized with neither caption nor sizing frame, as with a maximized
    // window whose decorations were turned off.
    facts.fullscreen = !(style & WS_CAPTION) && !(style & WS_THICKFRAME) && facts.maximized;
    facts.focused = GetForegroundWindow() == hwnd;
    facts.decorated = style & WS_CAPTION;
    facts.resizable = style & WS_THICKFRAME;
    facts.maximizable = style & WS_MAXIMIZEBOX;
    facts.minimizable = style & WS_MINIMIZEBOX;
    HMENU menu = GetSystemMenu(hwnd, FALSE);
    // Closable unless the system menu's close item is disabled or grayed, which create_window does
    // for a window that is not closable; a window without a system menu counts as closable.
    facts.closable = !menu || !(GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND) & (MF_DISABLED | MF_GRAYED));
    facts.visible = IsWindowVisible(hwnd);
    facts.enabled = IsWindowEnabled(hwnd);
    facts.always_on_top = ex_style & WS_EX_TOPMOST;
    return facts;
}

Result<std::optional<DisplayInfo>> Win32Backend::primary_monitor() {
    // The primary display is the one whose top-left corner is the origin of the virtual desktop.
    return display_info(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
}

Result<std::optional<PhysicalPosition>> Win32Backend::cursor_position() {
    POINT point{};
    // A failed pointer query is an empty answer, not an error.
    if (!GetCursorPos(&point)) return std::optional<PhysicalPosition>();
    return std::optional<PhysicalPosition>(PhysicalPosition{point.x, point.y});
}

Result<void> Win32Backend::unmaximize(WindowId id) {
    auto w = impl_->find_or_fail(id);
    if (!w) return std::unexpected(w.error());
    // Only a maximized window is restored; a minimized or normal one is left as it is.
    if (IsZoomed((*w)->hwnd)) ShowWindow((*w)->hwnd, SW_RESTORE);
    return {};
}

// Only checks that the window exists; there are no developer tools to toggle.
Result<void> Win32Backend::toggle_devtools(WindowId id) {
    auto w = impl_->find_or_fail(id);
    if (!w) return std::unexpected(w.error());
    return {};
}

}  // namespace kavet::framework::win32
