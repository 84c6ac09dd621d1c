/*
 * Checks whether the web-view runtime is installed by reading the version its updater writes under
 * one registry key, trying three registry places in turn. It also shows the error dialog for when
 * the runtime is missing. The dialog's hyperlink goes to a callback that opens the configured
 * download address with the shell.
 */
#include "framework/win32/webview_runtime.hpp"

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include "platform/win32/wide_text.hpp"
#include "support/build_config.hpp"

namespace kavet::framework::win32 {

namespace {

constexpr wchar_t CLIENT_KEY[] = L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

// Reads the key's "pv" string in two calls. The first only asks for its size in bytes; the second
// fills a buffer of that size plus one character, so the text ends in a terminator even when the
// stored value has none. For 26 bytes the buffer holds 14 characters. A missing key, a missing
// value or a type other than REG_SZ all give nothing.
std::optional<std::wstring> read_version(HKEY root, REGSAM view) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, CLIENT_KEY, 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS) return std::nullopt;
    std::optional<std::wstring> version;
    DWORD type = 0, bytes = 0;
    if (RegQueryValueExW(key, L"pv", nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS && type == REG_SZ) {
        std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
        bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
        if (RegQueryValueExW(key, L"pv", nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &bytes) == ERROR_SUCCESS &&
            type == REG_SZ) {
            // Cut at the first terminator, whether the stored value carried one or not.
            text.resize(text.find(L'\0') == std::wstring::npos ? text.size() : text.find(L'\0'));
            version = std::move(text);
        }
    }
    // Reached on every path once the key was opened, so the key is always closed.
    RegCloseKey(key);
    return version;
}

HRESULT CALLBACK dialog_callback(HWND, UINT notification, WPARAM, LPARAM, LONG_PTR) {
    if (notification == TDN_HYPERLINK_CLICKED) {
        // Our own download address, not whatever the link's text says; the dialog stays open.
        const std::wstring address = platform::win32::to_wide(build_config::WEBVIEW_RUNTIME_DOWNLOAD_URL);
        ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    }
    return S_OK;
}

}  // namespace

std::optional<std::string> installed_runtime_version() {
    const struct {
        HKEY root;
        REGSAM view;
    } places[] = {{HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY}, {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY}, {HKEY_CURRENT_USER, 0}};
    for (const auto& place : places) {
        auto version = read_version(place.root, place.view);
        // An empty or all-zero value in an earlier place does not stop the search; the first real
        // version wins.
        if (version && !version->empty() && *version != L"0.0.0.0") return platform::win32::to_utf8_lossy(*version);
    }
    return std::nullopt;
}

void show_missing_runtime_dialog() {
    const std::wstring address = platform::win32::to_wide(build_config::WEBVIEW_RUNTIME_DOWNLOAD_URL);
    const std::wstring text = L"Could not find the WebView2 Runtime.\n\nMake sure it is installed or download it from <A href=\"" +
                              address + L"\">" + address +
                              L"</A>\n\nYou may have it installed on another user account, but it is not available for this one.";
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.dwFlags = TDF_ENABLE_HYPERLINKS | TDF_ALLOW_DIALOG_CANCELLATION;
    config.dwCommonButtons = TDCBF_OK_BUTTON;
    config.pszWindowTitle = L"Error";
    config.pszMainIcon = TD_ERROR_ICON;
    config.pszContent = text.c_str();
    config.pfCallback = dialog_callback;
    TaskDialogIndirect(&config, nullptr, nullptr, nullptr);
}

}  // namespace kavet::framework::win32
