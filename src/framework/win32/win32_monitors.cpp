// The Win32 backend's geometry: the display list, the display of a window, and a window's place and
// size, all in physical pixels of the virtual desktop.
#include <algorithm>
#include <vector>

#include "framework/win32/win32_impl.hpp"
#include "platform/win32/wide_text.hpp"

namespace kavet::framework::win32 {

namespace {

PhysicalSize size_of(const RECT& rect) {
    return {static_cast<uint32_t>(std::max<LONG>(0, rect.right - rect.left)),
            static_cast<uint32_t>(std::max<LONG>(0, rect.bottom - rect.top))};
}

// GetDpiForMonitor of shcore.dll, looked up once; null where the system has none.
using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
GetDpiForMonitorFn dpi_for_monitor() {
    static const GetDpiForMonitorFn function = [] {
        HMODULE shcore = LoadLibraryW(L"shcore.dll");
        return shcore ? reinterpret_cast<GetDpiForMonitorFn>(
                            reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")))
                      : nullptr;
    }();
    return function;
}

constexpr int MDT_EFFECTIVE = 0;
constexpr UINT BASE_DPI = 96;

UINT effective_dpi(HMONITOR monitor) {
    UINT dpi_x = 0, dpi_y = 0;
    if (GetDpiForMonitorFn get = dpi_for_monitor(); get && SUCCEEDED(get(monitor, MDT_EFFECTIVE, &dpi_x, &dpi_y)) && dpi_x)
        return dpi_x;
    return BASE_DPI;
}

BOOL CALLBACK collect_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
    reinterpret_cast<std::vector<HMONITOR>*>(data)->push_back(monitor);
    return TRUE;
}

}  // namespace

std::optional<DisplayInfo> display_info(HMONITOR monitor) {
    MONITORINFOEXW extended{};
    extended.cbSize = sizeof extended;
    static_assert(sizeof(MONITORINFOEXW) == 104 && sizeof(MONITORINFO) == 40);
    // A handle that went stale while a display was being removed has no information any more: such a
    // display is no display, not one of 0 × 0 pixels at 0, 0.
    if (!GetMonitorInfoW(monitor, &extended)) return std::nullopt;
    DisplayInfo info;
    info.name = platform::win32::to_utf8_lossy(extended.szDevice);
    info.position = {extended.rcMonitor.left, extended.rcMonitor.top};
    info.size = size_of(extended.rcMonitor);
    MONITORINFO plain{};
    plain.cbSize = sizeof plain;
    const RECT work = GetMonitorInfoW(monitor, &plain) ? plain.rcWork : extended.rcMonitor;
    info.work_area = {{work.left, work.top}, size_of(work)};
    info.scale_factor = static_cast<double>(effective_dpi(monitor)) / BASE_DPI;
    return info;
}

std::vector<DisplayInfo> list_displays() {
    std::vector<HMONITOR> handles;
    EnumDisplayMonitors(nullptr, nullptr, collect_monitor, reinterpret_cast<LPARAM>(&handles));
    std::vector<DisplayInfo> displays;
    for (HMONITOR monitor : handles)
        if (auto info = display_info(monitor)) displays.push_back(std::move(*info));
    return displays;
}

Result<std::vector<DisplayInfo>> Win32Backend::monitors() { return list_displays(); }

Result<std::optional<DisplayInfo>> Win32Backend::display_of(WindowId id) {
    auto w = impl_->find_or_fail(id);
    if (!w) return std::unexpected(w.error());
    // The display that holds the largest part of the window, else the nearest one.
    return display_info(MonitorFromWindow((*w)->hwnd, MONITOR_DEFAULTTONEAREST));
}

Result<PhysicalPosition> Win32Backend::outer_position(WindowId id) {
    auto w = impl_->find_or_fail(id);
    if (!w) return std::unexpected(w.error());
    RECT rect;
    if (!GetWindowRect((*w)->hwnd, &rect))
        return fail(Error::Kind::Runtime, "GetWindowRect failed (os error " + std::to_string(GetLastError()) + ")");
    return PhysicalPosition{rect.left, rect.top};
}

Result<void> Win32Backend::set_position(WindowId id, PhysicalPosition position) {
    auto w = impl_->find_or_fail(id);
    if (!w) return std::unexpected(w.error());
    SetWindowPos((*w)->hwnd, nullptr, position.x, position.y, 0, 0,
                 SWP_ASYNCWINDOWPOS | SWP_NOACTIVATE | SWP_NOSIZE | SWP_NOZORDER);
    return {};
}

Result<void> Win32Backend::set_size(WindowId id, PhysicalSize size) {
    auto w = impl_->find_or_fail(id);
    if (!w) return std::unexpected(w.error());
    HWND hwnd = (*w)->hwnd;
    // The size is the client area's; the frame comes on top.
    RECT rect{0, 0, static_cast<LONG>(std::max<uint32_t>(1, size.width)), static_cast<LONG>(std::max<uint32_t>(1, size.height))};
    AdjustWindowRectEx(&rect, static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE)));
    SetWindowPos(hwnd, nullptr, 0, 0, rect.right - rect.left, rect.bottom - rect.top,
                 SWP_ASYNCWINDOWPOS | SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOZORDER);
    return {};
}

}  // namespace kavet::framework::win32
