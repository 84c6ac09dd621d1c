// The logger behind write_log: formats each record once as a line in UTC and writes it to standard
// output and then to the log file, each under its own lock; a failed write is reported on standard
// error and the other target is still written. Installed once per process by the logging facility.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "plugins/log/log.hpp"

namespace kavet::plugins::log {

using TimePoint = std::chrono::system_clock::time_point;
// Reads the current time; tests hand in a fixed one.
using Clock = std::function<TimePoint()>;

// "[2025-03-07][14:03:09][kavet][INFO] message": the written line without its line feed, in UTC.
std::string format_line(const LogRecord& record, TimePoint when);

// The record in the diagnostic form, for the fallback message on standard error.
std::string record_dump(const LogRecord& record);

// The fallback message for a target that failed: "Error performing logging." and, each on a line of
// its own after a tab, the line, the record and the error. No line feed at the end.
std::string fallback_message(std::string_view line, const LogRecord& record, std::string_view error);

class Logger {
public:
    // File descriptors of the targets; -1 for a target the process does not have (nothing is
    // written there and nothing is reported). The logger does not close them.
    struct Targets {
        int out = 1;
        int file = -1;
        int err = 2;
    };

    Logger(Targets targets, Level max_level = Level::Info, Clock clock = {});
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    Level max_level() const { return max_level_; }
    // Writes one record, from any thread. Records above the maximum level are dropped before the
    // clock is read or anything is formatted.
    void write(const LogRecord& record);

private:
    void write_target(int fd, std::mutex& lock, std::string_view text, const LogRecord& record);

    Targets targets_;
    Level max_level_;
    Clock clock_;
    std::mutex out_lock_;
    std::mutex file_lock_;
    std::mutex err_lock_;
};

// Installs `logger` as the process's only logger, kept for the rest of the process's life, and sets
// the process-wide maximum level to its own. Also makes a closed pipe on a target an ordinary write
// error instead of a signal that ends the process. False when a logger is installed already.
bool install_logger(std::unique_ptr<Logger> logger);

}  // namespace kavet::plugins::log
