// Operating-system services the layers above use: well-known folders, random bytes, process exit.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace kavet::platform {

// Opens /dev/null on each closed standard descriptor (0, 1, 2), so that files opened later, such as
// the display connection, never take their place and receive what is meant for standard output.
void reserve_standard_streams();
// True when the standard descriptor `fd` (0, 1 or 2) is open.
bool standard_stream_open(int fd);
// The size of the file at `path`, read through a handle opened for reading (shared for reading,
// writing and deleting) and closed again; nothing when no file is there.
std::expected<std::optional<std::uintmax_t>, std::error_code> shared_file_size(const std::filesystem::path& path);
// Deletes the file at `path`.
std::expected<void, std::error_code> delete_file(const std::filesystem::path& path);
// Opens `path` for appending, created when missing (mode 0600 on POSIX; shared for reading, writing
// and deleting on Windows), as a descriptor above the standard ones that every write appends to.
std::expected<int, std::error_code> open_append_file(const std::filesystem::path& path);
void close_file(int fd);
// The user's local application-data folder ($XDG_DATA_HOME, else ~/.local/share on Linux).
std::expected<std::filesystem::path, std::error_code> local_data_dir();
// The user's temporary folder ($TMPDIR, else /tmp on Linux).
std::filesystem::path temp_dir();
// A private per-user folder for run-time files: $XDG_RUNTIME_DIR, else a 0700 folder of our own.
std::expected<std::filesystem::path, std::error_code> runtime_dir();
// Fills `out` from the system's random source.
void random_bytes(std::span<std::byte> out);
// The running program's file.
std::expected<std::filesystem::path, std::error_code> executable_path();
// Runs `body` on a new thread named `name` with a stack of `stack_size` bytes and waits for it to end.
// Fails with the system's error when the thread cannot be started.
std::expected<void, std::error_code> run_on_thread_with_stack(std::size_t stack_size, const std::string& name,
                                                              std::function<void()> body);
// Hands the free memory that the allocator keeps in its heaps (the main one and each thread's) back to
// the system, as after a burst of work on worker threads whose memory is not needed again soon.
void release_free_heap_memory();
// Replaces this process with a new start of the program with `args` (the program path first).
[[noreturn]] void restart_process(const std::vector<std::string>& args);
// Ends the process at once with `status`, without static destructors (workers may still run). In a
// build with AddressSanitizer the leak check runs first.
[[noreturn]] void exit_now(int status);

}  // namespace kavet::platform
