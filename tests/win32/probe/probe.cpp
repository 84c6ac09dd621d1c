// A look at the desktop from inside a wine prefix, for the end-to-end tests of the Windows program.
// Every command prints one JSON text on standard output and ends with status 0, or 1 on failure.
//   probe windows              the visible top-level windows: title, class, process, outer rectangle,
//                              maximised, minimised, in front, and the display that holds it
//   probe resource-icon EXE    the 32 × 32 image of EXE's icon group 32512 as RGBA bytes in hex (a
//                              window's own icon is read on the X side: wine gives another process's
//                              icon handle no pixels)
//   probe monitors             the displays in enumeration order
//   probe dialog TITLE         the text of the link control of the dialog titled TITLE
//   probe dismiss TITLE HOW    dismisses that dialog: HOW is "ok" (its OK button) or "close" (close box)
//   probe front TITLE          brings the window titled TITLE to the front
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The length is passed explicitly, so the result carries no trailing NUL; empty input returns
// early because a zero-length conversion fails.
std::string utf8(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr, nullptr);
    return out;
}

// With -1 the count includes the terminating NUL, which the resize removes; e.g. "ab" gives size 3
// and ends as two characters.
std::wstring wide(const char* text) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring out(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), size);
    out.resize(out.size() - 1);
    return out;
}

std::string json_text(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Room for the terminator is added, then the text is trimmed to the count GetWindowTextW actually
// copied, which may be shorter.
std::wstring window_text(HWND hwnd) {
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
    return text;
}

// Names longer than 255 characters are truncated; a failed call leaves the zeroed buffer and gives
// an empty string.
std::wstring class_name(HWND hwnd) {
    wchar_t name[256] = {};
    GetClassNameW(hwnd, name, 256);
    return name;
}

// RGBA bytes of an icon's colour image, rows top to bottom; empty when it cannot be read.
std::vector<uint8_t> icon_pixels(HICON icon, int& width, int& height) {
    std::vector<uint8_t> pixels;
    ICONINFO info{};
    if (!icon || !GetIconInfo(icon, &info)) return pixels;
    BITMAP bitmap{};
    // An icon with no colour bitmap yields no pixels and leaves width and height at the caller's
    // values.
    if (info.hbmColor && GetObjectW(info.hbmColor, sizeof bitmap, &bitmap)) {
        width = bitmap.bmWidth;
        height = bitmap.bmHeight;
        BITMAPINFO header{};
        header.bmiHeader.biSize = sizeof header.bmiHeader;
        header.bmiHeader.biWidth = width;
        // A negative height asks for a top-down DIB, so the top row comes first.
        header.bmiHeader.biHeight = -height;
        header.bmiHeader.biPlanes = 1;
        header.bmiHeader.biBitCount = 32;
        header.bmiHeader.biCompression = BI_RGB;
        pixels.resize(static_cast<size_t>(width) * height * 4);
        HDC dc = GetDC(nullptr);
        if (!GetDIBits(dc, info.hbmColor, 0, static_cast<UINT>(height), pixels.data(), &header, DIB_RGB_COLORS)) pixels.clear();
        ReleaseDC(nullptr, dc);
        // At 32 bits per pixel GetDIBits gives B, G, R, A; swapping bytes 0 and 2 of each pixel
        // gives R, G, B, A. After a failure pixels is empty and the loop does nothing.
        for (size_t i = 0; i + 3 < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);  // BGRA to RGBA
    }
    // GetIconInfo hands back its own bitmaps, which the caller has to delete.
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
    return pixels;
}

std::string monitor_name(HMONITOR monitor) {
    MONITORINFOEXW info{};
    info.cbSize = sizeof info;
    if (!GetMonitorInfoW(monitor, &info)) return "";
    return utf8(info.szDevice);
}

// EnumWindows callback: data points at the JSON array text being built; returning TRUE keeps
// enumeration going, and invisible windows are skipped.
BOOL CALLBACK list_window(HWND hwnd, LPARAM data) {
    if (!IsWindowVisible(hwnd)) return TRUE;
    auto& out = *reinterpret_cast<std::string*>(data);
    RECT rect{};
    GetWindowRect(hwnd, &rect);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    char numbers[512];
    std::snprintf(numbers, sizeof numbers,
                  "\"pid\": %lu, \"rect\": [%ld, %ld, %ld, %ld], \"maximized\": %s, \"minimized\": %s, "
                  "\"front\": %s",
                  pid, rect.left, rect.top, rect.right, rect.bottom, IsZoomed(hwnd) ? "true" : "false",
                  IsIconic(hwnd) ? "true" : "false", GetForegroundWindow() == hwnd ? "true" : "false");
    // The text starts as "[", so a size above 1 means an element is already there and a separating
    // comma is needed.
    if (out.size() > 1) out += ", ";
    out += "{\"title\": " + json_text(utf8(window_text(hwnd))) + ", \"class\": " + json_text(utf8(class_name(hwnd))) +
           ", \"monitor\": " + json_text(monitor_name(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST))) + ", " +
           numbers + "}";
    return TRUE;
}

BOOL CALLBACK list_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
    auto& out = *reinterpret_cast<std::string*>(data);
    MONITORINFOEXW info{};
    info.cbSize = sizeof info;
    // A monitor that cannot be queried is skipped and enumeration continues.
    if (!GetMonitorInfoW(monitor, &info)) return TRUE;
    char numbers[256];
    std::snprintf(numbers, sizeof numbers, "\"rect\": [%ld, %ld, %ld, %ld], \"work\": [%ld, %ld, %ld, %ld]",
                  info.rcMonitor.left, info.rcMonitor.top, info.rcMonitor.right, info.rcMonitor.bottom, info.rcWork.left,
                  info.rcWork.top, info.rcWork.right, info.rcWork.bottom);
    if (out.size() > 1) out += ", ";
    out += "{\"name\": " + json_text(utf8(info.szDevice)) + ", " + numbers + "}";
    return TRUE;
}

// Searches all descendants of parent; the first whose class matches case-insensitively stops the
// search by returning FALSE, and null means none matched.
HWND find_child(HWND parent, const wchar_t* wanted_class) {
    struct Search {
        const wchar_t* wanted;
        HWND found;
    } search{wanted_class, nullptr};
    EnumChildWindows(
        parent,
        [](HWND child, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            if (lstrcmpiW(class_name(child).c_str(), s->wanted) != 0) return TRUE;
            s->found = child;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Needs an exact title match; a hidden window with that title counts as absent.
HWND find_top(const char* title) {
    HWND hwnd = FindWindowW(nullptr, wide(title).c_str());
    return hwnd && IsWindowVisible(hwnd) ? hwnd : nullptr;
}

// Two hex digits per byte: a 32 × 32 icon gives 32 × 32 × 4 = 4096 bytes, 8192 digits. An
// unreadable icon prints width and height 0 and an empty string.
void print_pixels(HICON icon) {
    int width = 0, height = 0;
    const std::vector<uint8_t> pixels = icon_pixels(icon, width, height);
    std::string hex;
    for (uint8_t b : pixels) {
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", b);
        hex += digits;
    }
    std::printf("{\"width\": %d, \"height\": %d, \"rgba\": \"%s\"}\n", width, height, hex.c_str());
}

// Shared failure path: prints {"error": ...} and returns status 1.
int fail(const char* what) {
    std::printf("{\"error\": %s}\n", json_text(what).c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    // With no arguments the command is empty and falls through to the usage message.
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "windows") {
        std::string out = "[";
        EnumWindows(list_window, reinterpret_cast<LPARAM>(&out));
        std::printf("%s]\n", out.c_str());
        return 0;
    }
    if (command == "monitors") {
        std::string out = "[";
        EnumDisplayMonitors(nullptr, nullptr, list_monitor, reinterpret_cast<LPARAM>(&out));
        std::printf("%s]\n", out.c_str());
        return 0;
    }
    // Each command from here on needs a second argument.
    if (argc < 3) return fail("usage: probe windows | monitors | resource-icon EXE | dialog TITLE | dismiss TITLE ok|close | front TITLE");
    if (command == "resource-icon") {
        // Loaded only as data, so none of the executable's code runs and its imports are not
        // resolved.
        HMODULE file = LoadLibraryExW(wide(argv[2]).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        if (!file) return fail("cannot load the program file");
        auto icon = static_cast<HICON>(LoadImageW(file, MAKEINTRESOURCEW(32512), IMAGE_ICON, 32, 32, 0));
        if (!icon) return fail("the program file has no icon group 32512");
        print_pixels(icon);
        return 0;
    }
    // dialog, dismiss and front all act on the visible top-level window whose title is exactly
    // argv[2].
    HWND target = find_top(argv[2]);
    if (!target) return fail("no visible window with that title");
    if (command == "dialog") {
        HWND link = find_child(target, L"SysLink");
        if (!link) return fail("the dialog has no link control");
        std::printf("{\"text\": %s, \"buttons\": %d}\n", json_text(utf8(window_text(link))).c_str(),
                    find_child(target, L"Button") ? 1 : 0);
        return 0;
    }
    // dismiss without a HOW falls through to "unknown command".
    if (command == "dismiss" && argc > 3) {
        const std::string how = argv[3];
        // Posted rather than sent, so the probe never waits on the dialog; the printed {} means
        // only that the message was queued.
        if (how == "ok") PostMessageW(target, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        else if (how == "close") PostMessageW(target, WM_CLOSE, 0, 0);
        else return fail("dismiss with ok or close");
        std::printf("{}\n");
        return 0;
    }
    if (command == "front") {
        SetForegroundWindow(target);
        // SetForegroundWindow may be refused, so the answer reports what GetForegroundWindow gives
        // afterwards.
        std::printf("{\"front\": %s}\n", GetForegroundWindow() == target ? "true" : "false");
        return 0;
    }
    return fail("unknown command");
}
