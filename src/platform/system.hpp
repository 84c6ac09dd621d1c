// Operating-system services the layers above use: well-known folders, random bytes, process exit.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace kavet::platform {

// Opens /dev/null on each closed standard descriptor (0, 1, 2), so that files opened later, such as
// the display connection, never take their place and receive what is meant for standard output.
void reserve_standard_streams();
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
// Replaces this process with a new start of the program with `args` (the program path first).
[[noreturn]] void restart_process(const std::vector<std::string>& args);
// Ends the process at once with `status`, without static destructors (workers may still run).
[[noreturn]] void exit_now(int status);

}  // namespace kavet::platform
