/*
 * Windows side of handing off to an installer: it makes a folder, writes a new file through
 * NewFile and has the shell open the finished file. A NewFile owns its handle from create on, and
 * write may be called any number of times. finish closes the handle and keeps the file; a NewFile
 * destroyed without a successful finish deletes its file.
 */
#include "platform/installer.hpp"

#include <windows.h>
#include <shellapi.h>

namespace kavet::platform {
namespace {

std::error_code last_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }

HANDLE as_handle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

std::wstring to_wide(const std::string& text) {
    if (text.empty()) return {};
    // The first call measures the UTF-16 length and the second fills a buffer of exactly that
    // size.
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

}  // namespace

std::expected<void, std::error_code> create_private_dir(const std::filesystem::path& dir) {
    // The folder inherits the access list of the user's temporary folder, which is the user's own.
    if (!CreateDirectoryW(dir.c_str(), nullptr)) return std::unexpected(last_error());
    return {};
}

std::expected<NewFile, std::error_code> NewFile::create(const std::filesystem::path& file) {
    // CREATE_NEW fails when the file already exists, and share mode 0 keeps every other opener out
    // while it is written.
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
    return NewFile(file, reinterpret_cast<intptr_t>(h));
}

NewFile::~NewFile() {
    close_handle();
    if (!finished_) DeleteFileW(path_.c_str());
}

void NewFile::close_handle() {
    if (handle_ != -1) CloseHandle(as_handle(handle_));
    handle_ = -1;
}

std::expected<void, std::error_code> NewFile::write(std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
        // Each call writes at most 0x40000000 bytes because WriteFile takes a DWORD count;
        // whatever a short write leaves is sent on the next turn.
        const DWORD piece = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(as_handle(handle_), bytes.data(), piece, &written, nullptr)) return std::unexpected(last_error());
        bytes = bytes.subspan(written);
    }
    return {};
}

std::expected<void, std::error_code> NewFile::finish() {
    HANDLE h = as_handle(handle_);
    // The handle is cleared before closing, so the destructor never closes it a second time. When
    // closing fails, finished_ stays false and the file is deleted.
    handle_ = -1;
    if (!CloseHandle(h)) return std::unexpected(last_error());
    finished_ = true;
    return {};
}

void launch_installer(const std::filesystem::path& file, const std::vector<std::string>&, const std::string& parameter_text) {
    const std::wstring parameters = to_wide(parameter_text);
    // The shell's result is not checked, and the parameters go as one text.
    ShellExecuteW(nullptr, L"open", file.c_str(), parameters.c_str(), nullptr, SW_SHOW);
}

}  // namespace kavet::platform
