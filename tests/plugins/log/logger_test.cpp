/*
 * Tests the line formatter and the Logger. format_line turns a record and a time into one UTC
 * line, and Logger writes records at or above its level to the standard output and file
 * descriptors, reporting failed writes on the error descriptor. Targets supplies scratch files as
 * those descriptors, and fixed_clock pins and counts clock reads. DrainedPipe and
 * expect_whole_lines check that concurrent writes land as whole, ordered lines.
 */
#include "plugins/log/logger.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "log_test_util.hpp"

namespace kavet::plugins::log {
namespace {

using fixtures::read_file;
using fixtures::record;
using fixtures::ScratchDir;
using fixtures::utc_time;

// The expected text has no trailing line feed; the Logger tests below show that the Logger adds
// one after each formatted line.
struct LineCase {
    TimePoint when;
    Level level;
    std::string target;
    std::string message;
    std::string expected;
};

TEST(FormatLine, WritesDateTimeTargetLevelAndMessage) {
    const std::vector<LineCase> cases = {
        {utc_time(2025, 3, 7, 14, 3, 9), Level::Info, "kavet", "checking for updates...",
         "[2025-03-07][14:03:09][kavet][INFO] checking for updates..."},
        {utc_time(2025, 3, 7, 4, 5, 6), Level::Error, "kavet", "x", "[2025-03-07][04:05:06][kavet][ERROR] x"},
        {utc_time(2024, 1, 1, 0, 0, 0), Level::Warn, "kavet::plugins::updater", "w",
         "[2024-01-01][00:00:00][kavet::plugins::updater][WARN] w"},
        // Whole seconds: the fraction is cut, never rounded up into the next day.
        {utc_time(2025, 12, 31, 23, 59, 59) + std::chrono::milliseconds(999), Level::Info, "kavet", "late",
         "[2025-12-31][23:59:59][kavet][INFO] late"},
        // A message with line feeds spans several lines; only the first carries the prefix.
        {utc_time(2025, 3, 7, 14, 3, 9), Level::Error, "kavet", "updater failed: Error(\n    \"x\",\n)",
         "[2025-03-07][14:03:09][kavet][ERROR] updater failed: Error(\n    \"x\",\n)"},
        {utc_time(2025, 3, 7, 14, 3, 9), Level::Info, "kavet", "", "[2025-03-07][14:03:09][kavet][INFO] "},
        {utc_time(2025, 3, 7, 14, 3, 9), Level::Debug, "kavet", "d", "[2025-03-07][14:03:09][kavet][DEBUG] d"},
        {utc_time(2025, 3, 7, 14, 3, 9), Level::Trace, "kavet", "t", "[2025-03-07][14:03:09][kavet][TRACE] t"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_line(record(c.level, c.target, c.message), c.when), c.expected);
    }
}

TEST(FormatLine, IsInUtcWhateverTheProcessTimeZone) {
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    setenv("TZ", "XYZ-9", 1);  // nine hours east of UTC: local time is already the next day
    // tzset makes the C library reread TZ after setenv; without it the new zone might not take
    // effect. Local time here would be 05:30 on 8 March, so a local-time formatter would print
    // [2025-03-08][05:30:00].
    tzset();
    const std::string line = format_line(record(Level::Info, "kavet", "m"), utc_time(2025, 3, 7, 20, 30, 0));
    // An absent TZ is restored by unsetting it, since an empty TZ does not mean the same as no TZ.
    if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
    tzset();
    EXPECT_EQ(line, "[2025-03-07][20:30:00][kavet][INFO] m");
}

// Two scratch files as standard output and log file, and one as standard error.
struct Targets {
    // Declared first because members initialize in declaration order, so the folder exists before
    // the three open_target calls below use its path.
    ScratchDir dir;
    int out = open_target("out");
    int file = open_target("file");
    int err = open_target("err");
    // Descriptors of -1 are skipped; a test that swaps out or file for /dev/full has this
    // destructor close the replacement.
    ~Targets() {
        for (int fd : {out, file, err}) if (fd >= 0) close(fd);
    }
    int open_target(const char* name) const {
        // O_TRUNC gives every target an empty start; mode 0600 lets the test read the file back.
        return open((dir.path() / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    }
    std::string read(const char* name) const { return read_file(dir.path() / name); }
};

// The returned Clock holds a reference to reads, so reads must outlive the Logger; each test
// declares it before the Logger for that reason.
Clock fixed_clock(std::atomic<int>& reads) {
    return [&reads] {
        ++reads;
        return utc_time(2025, 3, 7, 14, 3, 9);
    };
}

TEST(Logger, WritesInfoAndAboveToBothTargetsAndDropsDebugAndTraceUnformatted) {
    Targets t;
    std::atomic<int> reads = 0;
    Logger logger({t.out, t.file, t.err}, Level::Info, fixed_clock(reads));
    for (Level level : {Level::Error, Level::Debug, Level::Warn, Level::Trace, Level::Info})
        logger.write(record(level, "kavet", "message at " + std::string(level_name(level))));
    const std::string expected =
        "[2025-03-07][14:03:09][kavet][ERROR] message at ERROR\n"
        "[2025-03-07][14:03:09][kavet][WARN] message at WARN\n"
        "[2025-03-07][14:03:09][kavet][INFO] message at INFO\n";
    EXPECT_EQ(t.read("out"), expected);
    EXPECT_EQ(t.read("file"), expected);
    // All writes succeed here, so nothing is reported on the error target.
    EXPECT_EQ(t.read("err"), "");
    EXPECT_EQ(reads, 3);  // the dropped records never read the clock
}

TEST(Logger, FailingStandardOutputIsReportedAndTheFileStillWritten) {
    Targets t;
    std::atomic<int> reads = 0;
    close(t.out);
    // Every write to /dev/full fails with ENOSPC, which is error 28 in the expected report.
    t.out = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(t.out, 0);
    Logger logger({t.out, t.file, t.err}, Level::Info, fixed_clock(reads));
    // Unlike record(), this fills module path, file and line; the second report shows the unset
    // ones as None and the line as Some(0).
    logger.write({Level::Info, "kavet", "hello", "kavet::shell", "src/shell/setup.cpp", 42});
    logger.write(record(Level::Warn, "kavet", "again"));
    EXPECT_EQ(t.read("file"),
              "[2025-03-07][14:03:09][kavet][INFO] hello\n[2025-03-07][14:03:09][kavet][WARN] again\n");
    // Each report ends at the error text without a line feed, so the second report follows the
    // first directly.
    EXPECT_EQ(t.read("err"),
              "Error performing logging.\n"
              "\tattempted to log: [2025-03-07][14:03:09][kavet][INFO] hello\n"
              "\trecord: Record { level: INFO, target: \"kavet\", message: \"hello\", module_path: "
              "Some(\"kavet::shell\"), file: Some(\"src/shell/setup.cpp\"), line: Some(42) }\n"
              "\tlogging error: No space left on device (os error 28)"
              "Error performing logging.\n"
              "\tattempted to log: [2025-03-07][14:03:09][kavet][WARN] again\n"
              "\trecord: Record { level: WARN, target: \"kavet\", message: \"again\", module_path: None, "
              "file: None, line: Some(0) }\n"
              "\tlogging error: No space left on device (os error 28)");
}

TEST(Logger, FailingFileIsReportedAndStandardOutputStillWritten) {
    Targets t;
    std::atomic<int> reads = 0;
    close(t.file);
    t.file = open("/dev/full", O_WRONLY | O_CLOEXEC);
    Logger logger({t.out, t.file, t.err}, Level::Info, fixed_clock(reads));
    logger.write(record(Level::Info, "kavet", "a\nb"));
    EXPECT_EQ(t.read("out"), "[2025-03-07][14:03:09][kavet][INFO] a\nb\n");
    // Only the part up to the record dump is checked, including the message's embedded line feed
    // and the single line feed added after it.
    EXPECT_NE(t.read("err").find("\tattempted to log: [2025-03-07][14:03:09][kavet][INFO] a\nb\n\trecord: "),
              std::string::npos);
}

TEST(Logger, WithoutStandardOutputOnlyTheFileIsWrittenAndNothingReported) {
    Targets t;
    std::atomic<int> reads = 0;
    // A descriptor of -1 means there is no standard output, which is neither written nor reported
    // as a failure.
    Logger logger({-1, t.file, t.err}, Level::Info, fixed_clock(reads));
    logger.write(record(Level::Info, "kavet", "quiet"));
    EXPECT_EQ(t.read("file"), "[2025-03-07][14:03:09][kavet][INFO] quiet\n");
    EXPECT_EQ(t.read("out"), "");
    EXPECT_EQ(t.read("err"), "");
}

// Checks that `text` holds, for each thread, its records whole and in its own order.
void expect_whole_lines(const std::string& text, int threads, int records, const std::vector<std::string>& bodies) {
    std::istringstream in(text);
    std::string line;
    std::map<int, int> next;
    int count = 0;
    while (std::getline(in, line)) {
        int thread = -1, record = -1;
        // The first "] " follows the level tag, since every earlier ']' is followed by '['; the
        // body starts two characters later.
        const auto body = line.find("] ");
        ASSERT_NE(body, std::string::npos) << line.substr(0, 80);
        ASSERT_EQ(std::sscanf(line.c_str() + body + 2, "thread %d record %d", &thread, &record), 2) << line.substr(0, 80);
        // The whole line is compared, so a record cut short or mixed with another fails even when
        // its numbers parse.
        ASSERT_TRUE(line == "[2025-03-07][14:03:09][kavet][INFO] " + bodies[size_t(thread * records + record)])
            << line.substr(0, 80);
        // next starts at 0 for each thread, so its record numbers must appear as 0, 1, 2 and so
        // on; count then shows no line was lost or doubled.
        EXPECT_EQ(record, next[thread]++);
        ++count;
    }
    EXPECT_EQ(count, threads * records);
}

// A pipe whose reading end is drained into `text` by a thread of its own until the writing end closes.
struct DrainedPipe {
    int ends[2] = {-1, -1};
    std::string text;
    std::thread reader;
    DrainedPipe() {
        if (pipe2(ends, O_CLOEXEC) != 0) std::abort();
        // The reader runs from construction on because a pipe holds only a limited amount; without
        // it the writers would block on long lines.
        reader = std::thread([this] {
            char buffer[65536];
            for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
        });
    }
    int fd() const { return ends[1]; }
    // Closing the writing end makes read return 0 and the reader end; joining before returning
    // text makes the reader's appends visible here.
    const std::string& finish() {
        close(ends[1]);
        reader.join();
        close(ends[0]);
        return text;
    }
};

TEST(Logger, RecordsFromEightThreadsArriveWholeAndNeverInterleaved) {
    constexpr int THREADS = 8, RECORDS = 400;
    // Pipes for both targets: a pipe writes only short texts in one piece, so without the target's
    // lock the long lines below would be cut into each other.
    DrainedPipe out, file;
    Targets t;
    std::atomic<int> reads = 0;
    Logger logger({out.fd(), file.fd(), t.err}, Level::Info, fixed_clock(reads));
    std::vector<std::string> bodies;
    for (int thread = 0; thread < THREADS; ++thread)
        for (int record = 0; record < RECORDS; ++record)
            bodies.push_back("thread " + std::to_string(thread) + " record " + std::to_string(record) + " " +
                             std::string(record % 10 == 0 ? 70000 : 40 + record % 60, char('a' + thread)));
    std::vector<std::thread> workers;
    for (int thread = 0; thread < THREADS; ++thread)
        workers.emplace_back([&, thread] {
            for (int record = 0; record < RECORDS; ++record)
                logger.write(fixtures::record(Level::Info, "kavet", bodies[size_t(thread * RECORDS + record)]));
        });
    for (auto& worker : workers) worker.join();
    // The workers are joined first, so no write can reach the pipe after finish closes it.
    expect_whole_lines(out.finish(), THREADS, RECORDS, bodies);
    expect_whole_lines(file.finish(), THREADS, RECORDS, bodies);
    EXPECT_EQ(t.read("err"), "");
}

}  // namespace
}  // namespace kavet::plugins::log
