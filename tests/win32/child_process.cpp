/*
 * Implements both sides of the child-process helper: inside the child, run_child sends the words
 * after "--child" to child_start or child_send; on the test side, run_child_process starts this
 * executable again with such words and waits for it. child_start turns its single-instance role
 * into an exit code. child_send finds the hand-over window by the names derived from the
 * identifier, delivers WM_COPYDATA and exits with the window's reply. While waiting, the parent
 * dispatches its own thread's messages, so windows on that thread keep answering, including a
 * child's synchronous WM_COPYDATA.
 */
#include "child_process.hpp"

#include "platform/single_instance_transport.hpp"
#include "platform/win32/wide_text.hpp"

#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace kavet::test {
namespace {

// Two hex digits make one byte, so an odd trailing digit is dropped and a non-hex pair makes
// std::stoi throw; e.g. "4a" gives the byte 0x4A, 74.
std::vector<char> from_hex(const std::string& hex) {
    std::vector<char> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

int child_start(const char* identifier) {
    platform::SingleInstanceConfig config{identifier, [](platform::SecondInstanceArgs) {}, nullptr};
    switch (platform::start_single_instance(config).role) {
    case platform::SingleInstanceRole::HandedOver: return 0;
    case platform::SingleInstanceRole::Unlinked: return CHILD_UNLINKED;
    case platform::SingleInstanceRole::FirstInstance: return CHILD_FIRST;
    }
    // Reached only if role holds a value outside the three handled enumerators.
    return -1;
}

int child_send(const char* identifier, const char* dw_data, const std::string& hex) {
    auto names = platform::single_instance_names(identifier);
    HWND target = FindWindowW(platform::win32::to_wide(names.window_class).c_str(),
                              platform::win32::to_wide(names.window_title).c_str());
    if (target == nullptr) return CHILD_NO_WINDOW;
    // "-" means no payload, so cbData becomes 0 and lpData null rather than a pointer into an
    // empty vector.
    std::vector<char> bytes = hex == "-" ? std::vector<char>() : from_hex(hex);
    COPYDATASTRUCT data{};
    data.dwData = std::strtoul(dw_data, nullptr, 10);
    data.cbData = static_cast<DWORD>(bytes.size());
    data.lpData = bytes.empty() ? nullptr : bytes.data();
    DWORD_PTR result = 0;
    // Waits up to 10 seconds; a failed or timed-out send becomes -1, otherwise the window
    // procedure's return value is the exit code.
    if (!SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL, 10'000, &result))
        return -1;
    return static_cast<int>(result);
}

}  // namespace

int run_child(int argc, char** argv) {
    // argv starts after "--child", so argv[0] is the subcommand; start uses only the identifier,
    // but any extra words stay on this process's command line.
    if (argc >= 2 && std::string(argv[0]) == "start") return child_start(argv[1]);
    if (argc == 4 && std::string(argv[0]) == "send") return child_send(argv[1], argv[2], argv[3]);
    // Status 2 marks an unknown subcommand or a wrong argument count.
    return 2;
}

std::wstring own_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        // A result equal to the buffer size means the path was cut short, so the buffer doubles
        // and the call repeats: 260, then 520, and so on.
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

int run_child_process(const std::wstring& args, const std::wstring& cwd) {
    // The path is quoted so spaces in it stay within one argument; args is appended as raw
    // command-line text.
    std::wstring command = L"\"" + own_path() + L"\" --child " + args;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        cwd.empty() ? nullptr : cwd.c_str(), &startup, &process))
        return -1;
    CloseHandle(process.hThread);
    // Overall limit of 30 seconds; a child still running then is terminated and the status stays
    // -1.
    const ULONGLONG deadline = GetTickCount64() + 30'000;
    int status = -1;
    for (;;) {
        ULONGLONG now = GetTickCount64();
        if (now >= deadline) {
            TerminateProcess(process.hProcess, 1);
            break;
        }
        // Wakes when the child exits or when any message arrives for this thread; messages are
        // dispatched and the wait resumes with the time that is left.
        DWORD wait = MsgWaitForMultipleObjects(1, &process.hProcess, FALSE, static_cast<DWORD>(deadline - now),
                                               QS_ALLINPUT);
        if (wait == WAIT_OBJECT_0) {
            DWORD code = 0;
            GetExitCodeProcess(process.hProcess, &code);
            status = static_cast<int>(code);
            break;
        }
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
    CloseHandle(process.hProcess);
    return status;
}

}  // namespace kavet::test
