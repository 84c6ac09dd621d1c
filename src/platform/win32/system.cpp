/*
 * Windows versions of the system services: standard descriptors through the C runtime, files
 * through CreateFileW handles, folders through the shell, random bytes through BCrypt, and process
 * restart and exit. Failures come back as std::error_code values built from GetLastError, read
 * right after the failing call. random_bytes aborts instead of returning an error. restart_process
 * ends through exit_now on both outcomes.
 */
#include "platform/system.hpp"

#include <windows.h>
#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace kavet::platform {
namespace {

std::error_code last_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }

bool crt_fd_open(int fd) {
    // _get_osfhandle gives -1 for a descriptor the runtime has not opened.
    const intptr_t handle = _get_osfhandle(fd);
    return handle != -1 && handle != -2;  // -2: a windowed program's standard stream that has no handle
}

}  // namespace

void reserve_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (!crt_fd_open(fd)) {
            // The NUL device in its place, so that a file opened later never takes this descriptor.
            const int opened = _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
            if (opened >= 0 && opened != fd) {
                _dup2(opened, fd);
                _close(opened);
            }
        }
        // Lines are written as they are: a line feed, never a carriage return before it.
        _setmode(fd, _O_BINARY);
    }
}

bool standard_stream_open(int fd) { return crt_fd_open(fd); }

std::expected<std::optional<std::uintmax_t>, std::error_code> shared_file_size(const std::filesystem::path& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // A missing file gives the empty result rather than an error; any other failure, such as
        // denied access, is passed on.
        if (error == ERROR_FILE_NOT_FOUND) return std::nullopt;
        return std::unexpected(std::error_code(static_cast<int>(error), std::system_category()));
    }
    LARGE_INTEGER size{};
    const bool measured = GetFileSizeEx(file, &size) != FALSE;
    // The error is read before CloseHandle, which could otherwise replace it.
    const std::error_code error = last_error();
    CloseHandle(file);
    if (!measured) return std::unexpected(error);
    return static_cast<std::uintmax_t>(size.QuadPart);
}

std::expected<void, std::error_code> delete_file(const std::filesystem::path& path) {
    if (!DeleteFileW(path.c_str())) return std::unexpected(last_error());
    return {};
}

std::expected<int, std::error_code> open_append_file(const std::filesystem::path& path) {
    // Append-only access: every write goes to the end of the file, whoever else writes there.
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
    // The runtime descriptor takes over the handle; only when no descriptor can be made is the
    // handle closed here.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_APPEND);
    if (fd < 0) {
        CloseHandle(file);
        return std::unexpected(std::make_error_code(std::errc::too_many_files_open));
    }
    return fd;
}

void close_file(int fd) { _close(fd); }

std::expected<std::filesystem::path, std::error_code> local_data_dir() {
    PWSTR folder = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder);
    if (FAILED(result)) {
        // The folder buffer is freed on the failure path too, just as on success.
        CoTaskMemFree(folder);
        // HRESULT_CODE takes the Win32 code from the HRESULT's low 16 bits.
        return std::unexpected(std::error_code(static_cast<int>(HRESULT_CODE(result)), std::system_category()));
    }
    std::filesystem::path path(folder);
    CoTaskMemFree(folder);
    return path;
}

std::filesystem::path temp_dir() {
    wchar_t buffer[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    // A length above MAX_PATH is the size the call would have needed, so a too-long temporary path
    // also falls back to the fixed folder.
    if (length == 0 || length > MAX_PATH) return std::filesystem::path(L"C:\\Windows\\Temp");
    return std::filesystem::path(std::wstring(buffer, length));
}

void random_bytes(std::span<std::byte> out) {
    size_t done = 0;
    while (done < out.size()) {
        // Each request is capped at 0x40000000 bytes because the length is a ULONG; filling 3 GiB
        // takes three calls.
        const ULONG piece = out.size() - done > 0x40000000 ? 0x40000000 : static_cast<ULONG>(out.size() - done);
        const NTSTATUS status = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data() + done), piece,
                                                BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        // A negative NTSTATUS means failure, and a program that cannot get random bytes stops
        // here.
        if (status < 0) {
            std::fprintf(stderr, "the system's random source failed (status 0x%08lx)\n", static_cast<unsigned long>(status));
            std::abort();
        }
        done += piece;
    }
}

std::expected<std::filesystem::path, std::error_code> executable_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return std::unexpected(last_error());
        // A length equal to the buffer size means the path was cut off. The buffer doubles, 260 to
        // 520 and on, until the path fits.
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::expected<void, std::error_code> run_on_thread_with_stack(std::size_t stack_size, const std::string&,
                                                              std::function<void()> body) {
    // The function moves to the heap so the new thread can take it over; the thread's unique_ptr
    // deletes it once body returns.
    auto start = std::make_unique<std::function<void()>>(std::move(body));
    HANDLE thread = CreateThread(
        nullptr, stack_size,
        [](LPVOID arg) -> DWORD {
            std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(arg));
            (*run)();
            return 0;
        },
        start.get(), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) return std::unexpected(last_error());
    start.release();  // the thread owns it now
    // The caller waits for the whole run, so anything body refers to in the caller's frame stays
    // alive.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return {};
}

// The process heap decommits large free blocks by itself.
void release_free_heap_memory() {}

void restart_process(const std::vector<std::string>&) {
    // The same arguments as this start: the command line as the system gave it, unsplit.
    std::fflush(stdout);
    std::fflush(stderr);
    auto exe = executable_path();
    // Copied into a writable string because CreateProcessW may modify the command-line buffer it
    // is given.
    std::wstring command_line = GetCommandLineW();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (exe && CreateProcessW(exe->c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                              &startup, &process)) {
        // The child runs on its own, and its handles are not needed here.
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        exit_now(0);
    }
    // Reports the system error code of the failed start and ends with status 1.
    std::fprintf(stderr, "restarting the program failed (os error %lu)\n", GetLastError());
    exit_now(1);
}

void exit_now(int status) {
    // Flushed first, because ending the process this way skips the C runtime's own flushing.
    std::fflush(stdout);
    std::fflush(stderr);
    // Ends the process without running static destructors or detaching threads that still run.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    ExitProcess(static_cast<UINT>(status));
}

}  // namespace kavet::platform
