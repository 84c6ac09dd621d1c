// The process's one log: records from any thread become one line on standard output and the same line
// in the log file. Until the logging facility is installed, records are dropped.
#pragma once

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>

namespace kavet::plugins::log {

enum class Level { Error = 1, Warn, Info, Debug, Trace };

std::string_view level_name(Level level);  // "ERROR", "WARN", "INFO", "DEBUG", "TRACE"

struct LogRecord {
    Level level = Level::Info;
    std::string_view target;       // "kavet" for the shell's own records
    std::string_view message;      // already formatted
    std::string_view module_path;  // carried, not written
    std::string_view file;         // carried, not written
    uint32_t line = 0;             // carried, not written
};

// Hands one record to the installed logger; callable from any thread at any time.
void write_log(const LogRecord& record);

// True when a record of `level` would be written; callers may skip formatting when false.
bool enabled(Level level);

// Convenience for the common case; the source location is carried with the record.
void log(Level level, std::string_view target, std::string_view message,
         std::source_location where = std::source_location::current());

// The shell's own target.
inline constexpr std::string_view SHELL_TARGET = "kavet";

}  // namespace kavet::plugins::log
