#include "platform/system.hpp"

#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kavet::platform {
namespace {

std::expected<std::filesystem::path, std::error_code> home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return std::filesystem::path(pw->pw_dir);
    return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
}

}  // namespace

std::expected<std::filesystem::path, std::error_code> local_data_dir() {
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
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(std::error_code(errno, std::generic_category()));
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    // Refuse a folder somebody else made or opened up: it would let them read or plant our files.
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0)
        return std::unexpected(std::make_error_code(std::errc::permission_denied));
    return dir;
}

void random_bytes(std::span<std::byte> out) {
    size_t done = 0;
    while (done < out.size()) {
        ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::perror("getrandom");
            std::abort();
        }
        done += static_cast<size_t>(n);
    }
}

void exit_now(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

}  // namespace kavet::platform
