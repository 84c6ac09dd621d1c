// Windows single-instance transport: the named mutex "<id>-sim" decides who is first; the first
// instance keeps an invisible hand-over window (class "<id>-sic", title "<id>-siw") that takes the
// second start's WM_COPYDATA on the main thread.
#include "platform/single_instance_transport.hpp"
#include "platform/win32/wide_text.hpp"

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace kavet::platform {
namespace {

// How long a handing-over start waits for the running instance to handle its message. The call also
// gives up early when the running instance's main thread is hung (SMTO_ABORTIFHUNG).
constexpr UINT ANSWER_WAIT_MS = 10'000;

constexpr DWORD HAND_OVER_EX_STYLE = WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT;
constexpr DWORD HAND_OVER_STYLE = WS_POPUP | WS_VISIBLE;
static_assert(HAND_OVER_EX_STYLE == 0x080800A0 && HAND_OVER_STYLE == 0x90000000);
static_assert(sizeof(WNDCLASSEXW) == 80);

// Heap record of the hand-over window, kept as its user data from WM_CREATE to WM_DESTROY.
struct HandOverRecord {
    SecondInstanceCallback callback;
};

[[noreturn]] void panic_in_callback(const char* what) {
    std::fprintf(stderr, "panic in the second-start callback: %s\n", what);
    std::fflush(stderr);
    std::_Exit(101);
}

LRESULT on_copy_data(HWND hwnd, LPARAM lparam) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    if (data == nullptr || data->dwData != SECOND_INSTANCE_DW_DATA) return 1;
    // Never more than cbData bytes: a foreign sender's data need not hold a NUL.
    std::span<const std::byte> bytes;
    if (data->lpData != nullptr) bytes = {static_cast<const std::byte*>(data->lpData), data->cbData};
    SecondInstanceArgs args = decode_second_instance_payload(bytes);
    auto* record = reinterpret_cast<HandOverRecord*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (record != nullptr && record->callback) {
        // An exception cannot unwind through the system's frames: it is a panic here.
        try {
            record->callback(std::move(args));
        } catch (const std::exception& e) {
            panic_in_callback(e.what());
        } catch (...) {
            panic_in_callback("unknown exception");
        }
    }
    return 1;
}

LRESULT CALLBACK hand_over_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_CREATE: {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        return 0;
    }
    case WM_DESTROY: {
        auto* record = reinterpret_cast<HandOverRecord*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        delete record;
        return 0;
    }
    case WM_COPYDATA:
        return on_copy_data(hwnd, lparam);
    default:
        return DefWindowProcW(hwnd, message, wparam, lparam);
    }
}

class Win32Hold final : public SingleInstanceHold {
public:
    Win32Hold(HANDLE mutex, HWND window) : mutex_(mutex), window_(window) {}
    ~Win32Hold() override {
        if (mutex_ != nullptr) {
            ReleaseMutex(mutex_);
            CloseHandle(mutex_);
        }
        if (window_ != nullptr) DestroyWindow(window_);  // frees the record through WM_DESTROY
    }

private:
    HANDLE mutex_;
    HWND window_;
};

HWND create_hand_over_window(const std::wstring& class_name, const std::wstring& title,
                             const SecondInstanceCallback& callback) {
    HINSTANCE module = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.style = 0;
    window_class.lpfnWndProc = hand_over_window_proc;
    window_class.hInstance = module;
    window_class.lpszClassName = class_name.c_str();
    RegisterClassExW(&window_class);  // fails harmlessly when this process registered it before

    auto* record = new HandOverRecord{callback};
    HWND window = CreateWindowExW(HAND_OVER_EX_STYLE, class_name.c_str(), title.c_str(), 0, 0, 0, 0, 0,
                                  nullptr, nullptr, module, record);
    if (window == nullptr) {
        // The procedure accepts WM_CREATE, so a failed creation never got as far as taking the record.
        delete record;
        return nullptr;
    }
    SetWindowLongPtrW(window, GWL_STYLE, static_cast<LONG_PTR>(HAND_OVER_STYLE));
    return window;
}

void send_hand_over(HWND target) {
    const std::string payload = encode_second_instance_payload(current_working_dir_text(), current_command_line());
    COPYDATASTRUCT data{};
    data.dwData = SECOND_INSTANCE_DW_DATA;
    data.cbData = static_cast<DWORD>(payload.size());
    data.lpData = const_cast<char*>(payload.data());
    DWORD_PTR result = 0;
    SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL | SMTO_ABORTIFHUNG,
                        ANSWER_WAIT_MS, &result);
}

}  // namespace

SingleInstanceStart start_single_instance(const SingleInstanceConfig& config) {
    const auto names = single_instance_names(config.identifier);
    const std::wstring class_name = win32::to_wide(names.window_class);
    const std::wstring title = win32::to_wide(names.window_title);

    SetLastError(ERROR_SUCCESS);
    HANDLE mutex = CreateMutexW(nullptr, TRUE, win32::to_wide(names.mutex).c_str());
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        if (HWND target = FindWindowW(class_name.c_str(), title.c_str())) {
            send_hand_over(target);
            if (mutex != nullptr) CloseHandle(mutex);
            return {SingleInstanceRole::HandedOver, nullptr};
        }
        // Unlinked: the mutex handle stays open, unrecorded, until the process ends.
        return {SingleInstanceRole::Unlinked, nullptr};
    }
    HWND window = create_hand_over_window(class_name, title, config.on_second_instance);
    return {SingleInstanceRole::FirstInstance, std::make_unique<Win32Hold>(mutex, window)};
}

std::string current_working_dir_text() {
    DWORD size = GetCurrentDirectoryW(0, nullptr);
    if (size == 0) return {};
    std::wstring dir(size, L'\0');
    DWORD length = GetCurrentDirectoryW(size, dir.data());
    if (length == 0 || length >= size) return {};
    dir.resize(length);
    return win32::to_utf8(dir).value_or(std::string());
}

std::vector<std::string> current_command_line() {
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    if (argv == nullptr) return args;
    for (int i = 0; i < count; ++i) args.push_back(win32::to_utf8_lossy(argv[i]));
    LocalFree(argv);
    return args;
}

}  // namespace kavet::platform
