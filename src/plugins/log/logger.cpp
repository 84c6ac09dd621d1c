/*
 * Implements the logger. Each record at or below the maximum level gets its time from the clock
 * and is formatted once into a UTC line ending in a line feed. That line is written whole to
 * standard output and then to the log file, each write under that target's own mutex. A target
 * with a negative descriptor is skipped. When a write fails, a fallback message is written to
 * standard error under a third mutex, and the remaining target is still written.
 */
#include "plugins/log/logger.hpp"

#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "support/diagnostic.hpp"

namespace kavet::plugins::log {
namespace {

// Writes all of `data`; the error number of the first failed write, if any.
std::optional<int> write_all(int fd, std::string_view data) {
    // write may take only part of the data, so the loop goes on with the rest; EINTR retries the
    // same write, and any other failure returns errno at once.
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // A write that takes nothing from a non-empty buffer would loop forever, so it is reported
        // as EIO.
        if (n == 0) return EIO;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return std::nullopt;
}

// "No space left on device (os error 28)"
std::string os_error_text(int error) {
    return std::error_code(error, std::generic_category()).message() + " (os error " + std::to_string(error) + ")";
}

support::Diag optional_text(std::string_view value) {
    // An empty field shows as an absent option in the dump, not as an empty text.
    if (value.empty()) return support::Diag::option(std::nullopt);
    return support::Diag::option(support::Diag::text(value));
}

}  // namespace

std::string format_line(const LogRecord& record, TimePoint when) {
    // Calendar arithmetic in UTC: no time-zone lookup and no process-wide lock, unlike gmtime_r.
    using namespace std::chrono;
    // Flooring to whole seconds drops the fraction, and whole days since the epoch give the date.
    // The remainder within the day gives the clock time, so 1.7 s after midnight prints as
    // 00:00:01.
    const auto secs = floor<seconds>(when);
    const auto day = floor<days>(secs);
    const year_month_day date(day);
    const hh_mm_ss time(secs - day);
    std::string line;
    line.reserve(32 + record.target.size() + record.message.size());
    fmt::format_to(std::back_inserter(line), "[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] ", int(date.year()),
                   unsigned(date.month()), unsigned(date.day()), time.hours().count(), time.minutes().count(),
                   time.seconds().count(), record.target, level_name(record.level));
    line.append(record.message);
    return line;
}

std::string record_dump(const LogRecord& record) {
    return support::Diag::record(
               "Record", {{"level", support::Diag::raw(std::string(level_name(record.level)))},
                          {"target", support::Diag::text(record.target)},
                          {"message", support::Diag::text(record.message)},
                          {"module_path", optional_text(record.module_path)},
                          {"file", optional_text(record.file)},
                          {"line", support::Diag::option(support::Diag::raw(std::to_string(record.line)))}})
        .compact();
}

std::string fallback_message(std::string_view line, const LogRecord& record, std::string_view error) {
    std::string text = "Error performing logging.\n\tattempted to log: ";
    text.append(line);
    text.append("\n\trecord: ");
    text.append(record_dump(record));
    text.append("\n\tlogging error: ");
    text.append(error);
    return text;
}

Logger::Logger(Targets targets, Level max_level, Clock clock)
    : targets_(targets), max_level_(max_level), clock_(clock ? std::move(clock) : Clock(std::chrono::system_clock::now)) {}

void Logger::write(const LogRecord& record) {
    if (record.level > max_level_) return;
    std::string text = format_line(record, clock_());
    // The line feed is added here so each target gets line and line feed from one write_all call.
    text.push_back('\n');
    write_target(targets_.out, out_lock_, text, record);
    write_target(targets_.file, file_lock_, text, record);
}

void Logger::write_target(int fd, std::mutex& lock, std::string_view text, const LogRecord& record) {
    if (fd < 0) return;
    std::optional<int> error;
    {
        std::lock_guard guard(lock);
        // Each record goes out in one unbuffered write: once it returns, the line is in the file.
        error = write_all(fd, text);
    }
    // Nothing is reported when the write succeeded or when there is no standard error target. The
    // target's lock is already released here, so building the report never holds up that target's
    // other writers.
    if (!error || targets_.err < 0) return;
    // The trailing line feed is cut so the fallback shows the line as format_line made it.
    const std::string message = fallback_message(text.substr(0, text.size() - 1), record, os_error_text(*error));
    std::lock_guard guard(err_lock_);
    (void)write_all(targets_.err, message);  // when standard error fails too, the report is lost
}

}  // namespace kavet::plugins::log
