/*
 * Linux versions of the platform services: folders from XDG variables, HOME or the password
 * database, file helpers that report errno as std::error_code, random bytes, a joined thread with
 * a chosen stack size, and restart and exit that flush standard streams first. The runtime folder
 * is checked for owner and permissions before use. Descriptors 0 to 2 are kept occupied so that
 * files opened later never take a standard stream's number.
 */
#include "platform/system.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace kavet::platform {
namespace {

std::expected<std::filesystem::path, std::error_code> home_dir() {
    // HOME wins when set and non-empty; otherwise the password entry of the real user id is used.
    if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return std::filesystem::path(pw->pw_dir);
    return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
}

}  // namespace

void reserve_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        // Skips a descriptor that is open, or whose check failed for any reason other than EBADF.
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open() takes the lowest free descriptor, which is this one.
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        // Should open return some other number, that descriptor is closed again; a failed open
        // leaves the slot empty.
        if (opened != fd && opened >= 0) close(opened);
    }
}

bool standard_stream_open(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

std::expected<std::optional<std::uintmax_t>, std::error_code> shared_file_size(const std::filesystem::path& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file is not an error: the result is an empty optional.
        if (errno == ENOENT) return std::nullopt;
        return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    struct stat st {};
    const bool measured = fstat(fd, &st) == 0;
    const std::error_code error(errno, std::generic_category());
    close(fd);
    if (!measured) return std::unexpected(error);
    return static_cast<std::uintmax_t>(st.st_size);
}

std::expected<void, std::error_code> delete_file(const std::filesystem::path& path) {
    if (unlink(path.c_str()) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    return {};
}

std::expected<int, std::error_code> open_append_file(const std::filesystem::path& path) {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0 && fd <= 2) {
        // Above the standard descriptors, so that writes meant for a closed standard output can never
        // land in this file, nor its lines in whatever is opened there later.
        const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        // errno from the dup is kept across close, so a failed move reports its own error rather
        // than the close's.
        const int saved = errno;
        close(fd);
        errno = saved;
        fd = moved;
    }
    if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    return fd;
}

void close_file(int fd) { close(fd); }

std::expected<std::filesystem::path, std::error_code> local_data_dir() {
    // XDG_DATA_HOME counts only as an absolute path; otherwise the default under the home folder
    // is used.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && xdg[0] == '/') return std::filesystem::path(xdg);
    auto home = home_dir();
    if (!home) return home;
    return *home / ".local" / "share";
}

std::filesystem::path temp_dir() {
    if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) return tmp;
    return "/tmp";
}

std::expected<std::filesystem::path, std::error_code> runtime_dir() {
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg && xdg[0] == '/') return std::filesystem::path(xdg);
    // No session folder: a folder of our own in the temporary folder, private to this user.
    std::filesystem::path dir = temp_dir() / ("kavet-runtime-" + std::to_string(getuid()));
    // EEXIST passes on to the checks below, which then apply to a folder left by an earlier run or
    // made by another user.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(std::error_code(errno, std::generic_category()));
    struct stat st {};
    // lstat does not follow a symlink, so a link at this path fails the S_ISDIR test.
    if (lstat(dir.c_str(), &st) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    // Refuse a folder somebody else made or opened up: it would let them read or plant our files.
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0)
        return std::unexpected(std::make_error_code(std::errc::permission_denied));
    return dir;
}

void random_bytes(std::span<std::byte> out) {
    size_t done = 0;
    while (done < out.size()) {
        // getrandom may return fewer bytes than asked; the loop continues from where it stopped,
        // and any error other than EINTR ends the process.
        ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::perror("getrandom");
            std::abort();
        }
        done += static_cast<size_t>(n);
    }
}

std::expected<std::filesystem::path, std::error_code> executable_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected(error);
    return path;
}

std::expected<void, std::error_code> run_on_thread_with_stack(std::size_t stack_size, const std::string& name,
                                                              std::function<void()> body) {
    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr)) return std::unexpected(std::error_code(rc, std::generic_category()));
    if (int rc = pthread_attr_setstacksize(&attr, stack_size)) {
        pthread_attr_destroy(&attr);
        return std::unexpected(std::error_code(rc, std::generic_category()));
    }
    struct Start {
        std::function<void()> body;
        std::string name;
    };
    // The new thread owns the Start block once creation succeeds; otherwise it is freed below.
    auto* start = new Start{std::move(body), name.substr(0, 15)};  // thread names hold 15 bytes
    pthread_t thread;
    const int rc = pthread_create(
        &thread, &attr,
        [](void* arg) -> void* {
            // Taking ownership first frees the block once body returns.
            std::unique_ptr<Start> s(static_cast<Start*>(arg));
            pthread_setname_np(pthread_self(), s->name.c_str());
            s->body();
            return nullptr;
        },
        start);
    pthread_attr_destroy(&attr);
    if (rc) {
        delete start;
        return std::unexpected(std::error_code(rc, std::generic_category()));
    }
    // The caller blocks until body has finished, so this runs body synchronously, only on a stack
    // of the chosen size.
    pthread_join(thread, nullptr);
    return {};
}

void release_free_heap_memory() {
#if defined(__GLIBC__)
    // malloc_trim(0) hands free heap pages back to the system; with other C libraries this does
    // nothing.
    malloc_trim(0);
#endif
}

void restart_process(const std::vector<std::string>& args) {
    // Flushed first because execv replaces the process without running its stdio cleanup.
    std::fflush(stdout);
    std::fflush(stderr);
    auto exe = executable_path();
    std::vector<char*> argv;
    // args is the whole argv, its first entry included; the program run comes from /proc/self/exe,
    // not from args[0].
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    if (exe) execv(exe->c_str(), argv.data());
    // Reached only when the executable path could not be read or execv failed.
    std::perror("restarting the program failed");
    std::_Exit(1);
}

void exit_now(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
#if defined(__SANITIZE_ADDRESS__)
    // _Exit skips the sanitizer's end-of-process leak check: run it here (a leak ends the process
    // with the sanitizer's exit code instead of `status`).
    __lsan_do_leak_check();
#endif
    std::_Exit(status);
}

}  // namespace kavet::platform
