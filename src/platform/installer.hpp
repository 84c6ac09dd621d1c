// Where a downloaded installer is put and how it is started: a new folder private to the user, new
// files that are never an existing file and vanish again unless finished, and the installer started on
// its own, detached from this process.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace kavet::platform {

// Creates `dir` anew, private to the user (mode 0700 on POSIX); an existing path is an error (EEXIST).
std::expected<void, std::error_code> create_private_dir(const std::filesystem::path& dir);

// A file created new (never an existing path or link), readable, writable and runnable by its owner
// only, written in pieces. Unless `finish` succeeds, the destructor closes and removes it again, so
// that a failed write leaves no file that looks whole.
class NewFile {
public:
    static std::expected<NewFile, std::error_code> create(const std::filesystem::path& file);
    NewFile(NewFile&& other) noexcept
        : path_(std::move(other.path_)), handle_(other.handle_), finished_(other.finished_) {
        other.handle_ = -1;
        other.finished_ = true;
    }
    NewFile& operator=(NewFile&&) = delete;
    ~NewFile();

    std::expected<void, std::error_code> write(std::span<const uint8_t> bytes);
    // Closes the file and keeps it.
    std::expected<void, std::error_code> finish();

private:
    NewFile(std::filesystem::path path, intptr_t handle) : path_(std::move(path)), handle_(handle) {}
    void close_handle();

    std::filesystem::path path_;
    intptr_t handle_ = -1;  // a file descriptor, or a Windows HANDLE; -1 when closed
    bool finished_ = false;
};

// Writes `bytes` to the new file `file` (see NewFile).
inline std::expected<void, std::error_code> write_new_file(const std::filesystem::path& file,
                                                           std::span<const uint8_t> bytes) {
    auto out = NewFile::create(file);
    if (!out) return std::unexpected(out.error());
    if (auto written = out->write(bytes); !written) return written;
    return out->finish();
}

// Starts `file` detached from this process; whether it started is not examined.
// POSIX: `args` become its arguments after the program path (looked up in PATH when it holds no
// "/"), standard input is /dev/null, it gets a session of its own and none of our descriptors beyond
// standard output and error. Windows: ShellExecuteW with the verb "open", `parameter_text` as the
// parameters, no owner window, no working folder and SW_SHOW.
void launch_installer(const std::filesystem::path& file, const std::vector<std::string>& args,
                      const std::string& parameter_text);

}  // namespace kavet::platform
