#include "plugins/log/log.hpp"

#include <csignal>

#include <atomic>

#include "plugins/log/logger.hpp"

namespace kavet::plugins::log {
namespace {

// The process's logger: null until the logging facility installs one, then never changed or freed
// (threads may be writing through it until the process ends).
std::atomic<Logger*> installed{nullptr};

}  // namespace

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
    }
    return "UNKNOWN";
}

void write_log(const LogRecord& record) {
    if (Logger* logger = installed.load(std::memory_order_acquire)) logger->write(record);
}

bool enabled(Level level) {
    const Logger* logger = installed.load(std::memory_order_acquire);
    return logger && level <= logger->max_level();
}

void log(Level level, std::string_view target, std::string_view message, std::source_location where) {
    if (!enabled(level)) return;
    write_log(LogRecord{level, target, message, where.function_name(), where.file_name(), where.line()});
}

bool install_logger(std::unique_ptr<Logger> logger) {
    // A reader that went away must give EPIPE on the next write, not end the program.
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);  // Windows has no such signal: a closed pipe is an error there already
#endif
    Logger* expected = nullptr;
    if (!installed.compare_exchange_strong(expected, logger.get(), std::memory_order_acq_rel)) return false;
    logger.release();
    return true;
}

}  // namespace kavet::plugins::log
