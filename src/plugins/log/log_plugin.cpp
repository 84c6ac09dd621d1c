#include "plugins/log/log_plugin.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "framework/app.hpp"
#include "platform/system.hpp"

namespace kavet::plugins::log {
namespace {

std::string failure(std::string_view what, const std::filesystem::path& where, std::error_code error) {
    return std::string(what) + " " + where.string() + ": " + error.message() + " (os error " +
           std::to_string(error.value()) + ")";
}

std::error_code last_error() { return {errno, std::generic_category()}; }

bool fd_open(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// Moves `fd` above the standard descriptors, so that writes meant for a closed standard output can
// never land in the log file, nor log lines in whatever is opened there later.
int above_standard_fds(int fd) {
    if (fd > 2) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int saved = errno;
    close(fd);
    errno = saved;
    return moved;
}

// Deletes the file at `path` when it is larger than LOG_SIZE_LIMIT; nothing there is fine.
std::expected<void, std::string> cut_when_too_large(const std::filesystem::path& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return {};
        return std::unexpected(failure("cannot open the old log file", path, last_error()));
    }
    struct stat st {};
    const bool measured = fstat(fd, &st) == 0;
    const std::error_code error = last_error();
    close(fd);
    if (!measured) return std::unexpected(failure("cannot measure the old log file", path, error));
    if (static_cast<std::uintmax_t>(st.st_size) > LOG_SIZE_LIMIT && unlink(path.c_str()) != 0)
        return std::unexpected(failure("cannot delete the old log file", path, last_error()));
    return {};
}

}  // namespace

std::expected<std::filesystem::path, std::string> log_folder(std::string_view identifier) {
    auto base = platform::local_data_dir();
    if (!base) return std::unexpected("cannot find the local data folder: " + base.error().message());
    return *base / identifier / "logs";
}

std::expected<int, std::string> open_log_file(const std::filesystem::path& folder, std::string_view package_name) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return std::unexpected(failure("cannot create the log folder", folder, error));
    const std::filesystem::path path = folder / (std::string(package_name) + ".log");
    if (auto cut = cut_when_too_large(path); !cut) return std::unexpected(cut.error());
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) fd = above_standard_fds(fd);
    if (fd < 0) return std::unexpected(failure("cannot open the log file", path, last_error()));
    return fd;
}

LogPlugin::LogPlugin(Level level_filter, Clock clock) : level_filter_(level_filter), clock_(std::move(clock)) {}

std::expected<void, std::string> LogPlugin::initialize(framework::AppHandle& app, const nlohmann::ordered_json*) {
    const framework::AppContext& context = app.context();
    // Decided before the file is opened: a closed standard output stays a silent target.
    const Logger::Targets targets{.out = fd_open(1) ? 1 : -1, .file = -1, .err = fd_open(2) ? 2 : -1};
    auto folder = log_folder(context.settings.identifier);
    if (!folder) return std::unexpected(folder.error());
    auto file = open_log_file(*folder, context.package.name);
    if (!file) return std::unexpected(file.error());
    auto logger = std::make_unique<Logger>(Logger::Targets{targets.out, *file, targets.err}, level_filter_, clock_);
    if (!install_logger(std::move(logger))) {
        close(*file);
        return std::unexpected(std::string("a logger is already installed in this process"));
    }
    return {};
}

}  // namespace kavet::plugins::log
