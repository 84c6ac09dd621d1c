/*
 * Sets up the process log. It finds the per-application logs folder under the local data folder,
 * deletes the old file there once it is past LOG_SIZE_LIMIT, and opens it for appending. It then
 * installs a Logger that writes to that file and to whichever standard streams are open. Each
 * failure comes back as one readable message. When a logger is already installed, the new file is
 * closed and initialisation fails.
 */
#include "plugins/log/log_plugin.hpp"

#include <system_error>

#include "framework/app.hpp"
#include "platform/system.hpp"

namespace kavet::plugins::log {
namespace {

std::string failure(std::string_view what, const std::filesystem::path& where, std::error_code error) {
    // Gives text such as "cannot delete the old log file <path>: <message> (os error 32)".
    return std::string(what) + " " + where.string() + ": " + error.message() + " (os error " +
           std::to_string(error.value()) + ")";
}

// Deletes the file at `path` when it is larger than LOG_SIZE_LIMIT; nothing there is fine.
std::expected<void, std::string> cut_when_too_large(const std::filesystem::path& path) {
    auto size = platform::shared_file_size(path);
    if (!size) return std::unexpected(failure("cannot measure the old log file", path, size.error()));
    // The outer test is whether a file exists, since a missing file has no size; only a size above
    // the limit leads to deletion.
    if (*size && **size > LOG_SIZE_LIMIT) {
        if (auto deleted = platform::delete_file(path); !deleted)
            return std::unexpected(failure("cannot delete the old log file", path, deleted.error()));
    }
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
    // Folders that already exist are not an error here.
    std::filesystem::create_directories(folder, error);
    if (error) return std::unexpected(failure("cannot create the log folder", folder, error));
    const std::filesystem::path path = folder / (std::string(package_name) + ".log");
    // Cutting comes before opening, so a file that grew too large starts again empty.
    if (auto cut = cut_when_too_large(path); !cut) return std::unexpected(cut.error());
    auto fd = platform::open_append_file(path);
    if (!fd) return std::unexpected(failure("cannot open the log file", path, fd.error()));
    return *fd;
}

LogPlugin::LogPlugin(Level level_filter, Clock clock) : level_filter_(level_filter), clock_(std::move(clock)) {}

std::expected<void, std::string> LogPlugin::initialize(framework::AppHandle& app, const nlohmann::ordered_json*) {
    const framework::AppContext& context = app.context();
    // Decided before the file is opened: a closed standard output stays a silent target.
    const Logger::Targets targets{.out = platform::standard_stream_open(1) ? 1 : -1, .file = -1, .err = platform::standard_stream_open(2) ? 2 : -1};
    auto folder = log_folder(context.settings.identifier);
    if (!folder) return std::unexpected(folder.error());
    auto file = open_log_file(*folder, context.package.name);
    if (!file) return std::unexpected(file.error());
    // The file descriptor goes to the logger alongside the standard targets decided above.
    auto logger = std::make_unique<Logger>(Logger::Targets{targets.out, *file, targets.err}, level_filter_, clock_);
    if (!install_logger(std::move(logger))) {
        // The refused logger was never installed, so the file it was given is closed here.
        platform::close_file(*file);
        return std::unexpected(std::string("a logger is already installed in this process"));
    }
    return {};
}

}  // namespace kavet::plugins::log
