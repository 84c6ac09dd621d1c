/*
 * Writes an installer to a new file and starts it as a separate process. NewFile deletes its file
 * when destroyed unless finish closed it successfully, so a failed write or close leaves no
 * partial file. launch_installer runs the path with extra arguments in a session of its own, with
 * standard input on /dev/null and no descriptor of ours above 2 inherited.
 */
#include "platform/installer.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace kavet::platform {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

std::expected<void, std::error_code> create_private_dir(const std::filesystem::path& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0) return std::unexpected(last_error());
    return {};
}

std::expected<NewFile, std::error_code> NewFile::create(const std::filesystem::path& file) {
    // O_EXCL with O_NOFOLLOW fails if anything, a symlink included, already exists at the path;
    // mode 0700 lets the owner execute the file.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0) return std::unexpected(last_error());
    return NewFile(file, fd);
}

NewFile::~NewFile() {
    close_handle();
    if (!finished_) ::unlink(path_.c_str());
}

void NewFile::close_handle() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = -1;
}

std::expected<void, std::error_code> NewFile::write(std::span<const uint8_t> bytes) {
    // write may take only part of the span; the rest is written on the next pass, and EINTR
    // retries the same bytes.
    while (!bytes.empty()) {
        const ssize_t n = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        bytes = bytes.subspan(static_cast<size_t>(n));
    }
    return {};
}

std::expected<void, std::error_code> NewFile::finish() {
    const int fd = static_cast<int>(handle_);
    // Cleared before close so the destructor never closes this descriptor again, even when close
    // fails.
    handle_ = -1;
    if (::close(fd) != 0) return std::unexpected(last_error());
    finished_ = true;
    return {};
}

void launch_installer(const std::filesystem::path& file, const std::vector<std::string>& args, const std::string&) {
    std::vector<std::string> argv_text = {file.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Nothing of ours (the single-instance lock above all) may outlive us in the installer.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // The installer starts with no signals blocked and with SIGPIPE and SIGCHLD at their default
    // action, whatever this process has set for them.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
}

}  // namespace kavet::platform
