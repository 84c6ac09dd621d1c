#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

#include "log_test_util.hpp"
#include "plugins/log/log_plugin.hpp"

namespace kavet::plugins::log {
namespace {

using fixtures::read_file;
using fixtures::ScratchDir;
using fixtures::write_file;

// Opens the log file in `folder`, appends `line` and closes it again: one start of the program.
std::expected<void, std::string> start_once(const std::filesystem::path& folder, const std::string& line) {
    auto fd = open_log_file(folder, "Kavet");
    if (!fd) return std::unexpected(fd.error());
    EXPECT_GT(*fd, 2);
    EXPECT_EQ(::write(*fd, line.data(), line.size()), ssize_t(line.size()));
    close(*fd);
    return {};
}

TEST(OpenLogFile, KeepsAFileOfAtMostTheLimitAndDeletesALargerOne) {
    struct Case {
        std::optional<size_t> old_size;
        bool kept;
    };
    for (const Case c : {Case{std::nullopt, false}, Case{0, true}, Case{39999, true}, Case{40000, true},
                         Case{40001, false}, Case{100000, false}}) {
        ScratchDir dir;
        const std::string old = c.old_size ? std::string(*c.old_size, 'o') : "";
        if (c.old_size) write_file(dir.path() / "Kavet.log", old);
        ASSERT_TRUE(start_once(dir.path(), "new\n"));
        EXPECT_EQ(read_file(dir.path() / "Kavet.log"), (c.kept ? old : "") + "new\n")
            << "old size " << (c.old_size ? std::to_string(*c.old_size) : "none");
    }
}

TEST(OpenLogFile, AFileAtTheLimitIsKeptAtOneStartAndCutAtTheNext) {
    ScratchDir dir;
    write_file(dir.path() / "Kavet.log", std::string(40000, 'o'));
    ASSERT_TRUE(start_once(dir.path(), "first start\n"));
    // During a run the file grows past the limit without being cut.
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "Kavet.log"), 40000u + 12u);
    ASSERT_TRUE(start_once(dir.path(), "second start\n"));
    EXPECT_EQ(read_file(dir.path() / "Kavet.log"), "second start\n");
    // No copy of the old log is kept under another name.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(OpenLogFile, CreatesTheMissingFoldersAndAPrivateFile) {
    ScratchDir dir;
    const auto folder = dir.path() / "share" / "com.kavet" / "logs";
    ASSERT_TRUE(start_once(folder, "x\n"));
    struct stat st {};
    ASSERT_EQ(stat((folder / "Kavet.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(read_file(folder / "Kavet.log"), "x\n");
}

TEST(OpenLogFile, FailuresNameWhatFailedAndWhere) {
    ScratchDir dir;
    // A file where the identifier's folder belongs: the log folder cannot be made.
    write_file(dir.path() / "com.kavet", "");
    const auto blocked = dir.path() / "com.kavet" / "logs";
    auto folder_error = open_log_file(blocked, "Kavet");
    ASSERT_FALSE(folder_error);
    EXPECT_EQ(folder_error.error().rfind("cannot create the log folder " + blocked.string() + ": ", 0), 0u)
        << folder_error.error();

    // A folder where the log file belongs: it can be measured but not opened for appending.
    std::filesystem::create_directories(dir.path() / "logs" / "Kavet.log");
    auto file_error = open_log_file(dir.path() / "logs", "Kavet");
    ASSERT_FALSE(file_error);
    EXPECT_EQ(file_error.error(),
              "cannot open the log file " + (dir.path() / "logs" / "Kavet.log").string() + ": Is a directory (os error 21)");
}

TEST(LogFolder, IsTheIdentifierAndLogsUnderTheLocalDataFolder) {
    ScratchDir dir;
    const char* old = std::getenv("XDG_DATA_HOME");
    const std::string saved = old ? old : "";
    setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    auto folder = log_folder("com.kavet");
    if (old) setenv("XDG_DATA_HOME", saved.c_str(), 1); else unsetenv("XDG_DATA_HOME");
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, dir.path() / "com.kavet" / "logs");
}

}  // namespace
}  // namespace kavet::plugins::log
