// The logging facility "log": at start-up it prepares the log folder and the log file under the
// user's local data folder (identifier/logs/<package name>.log, cut when it has grown past
// LOG_SIZE_LIMIT), then installs the process's logger writing to standard output and to that file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "framework/plugin.hpp"
#include "plugins/log/log.hpp"
#include "plugins/log/logger.hpp"

namespace kavet::plugins::log {

// A log file larger than this many bytes at start-up is deleted and begun anew.
inline constexpr std::uintmax_t LOG_SIZE_LIMIT = 40000;

// The log folder: the local data folder, then `identifier`, then "logs".
std::expected<std::filesystem::path, std::string> log_folder(std::string_view identifier);

// Creates `folder` with its parents, deletes "<package_name>.log" there when it is larger than
// LOG_SIZE_LIMIT, and opens it for appending (created when missing, mode 0600). Returns the open file
// descriptor (never 0, 1 or 2), owned by the caller; the error names what failed and where.
std::expected<int, std::string> open_log_file(const std::filesystem::path& folder, std::string_view package_name);

class LogPlugin final : public framework::Plugin {
public:
    // `level_filter`: the most verbose level written. `clock`: the time source of the lines.
    explicit LogPlugin(Level level_filter = Level::Info, Clock clock = {});

    std::string_view name() const override { return "log"; }
    // Sets up the log folder and file from the context's identifier and package name, then installs
    // the logger. The error names what failed and where.
    std::expected<void, std::string> initialize(framework::AppHandle& app,
                                                const nlohmann::ordered_json* settings) override;

private:
    Level level_filter_;
    Clock clock_;
};

}  // namespace kavet::plugins::log
