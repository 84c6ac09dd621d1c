// The logging facility through a real application build, each start in a child process of its own
// (the logger is installed once per process), with its standard output and error set up per case.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "framework/fake/fake_app.hpp"
#include "log_test_util.hpp"
#include "plugins/log/log_plugin.hpp"

extern char** environ;

namespace kavet::plugins::log {
namespace {

using fixtures::read_file;
using fixtures::record;
using fixtures::ScratchDir;
using fixtures::utc_time;
using fixtures::write_file;

constexpr const char* CHILD_VAR = "KAVET_LOG_TEST_CHILD";

// ---- the child's side -----------------------------------------------------------------------------

// Points standard output (or error) at what `spec` names: a path, "closed", or "broken-pipe" (a pipe
// whose reading end is already closed).
void redirect(int fd, const char* spec) {
    if (!spec) return;
    if (std::strcmp(spec, "closed") == 0) {
        close(fd);
    } else if (std::strcmp(spec, "broken-pipe") == 0) {
        int ends[2];
        if (pipe(ends) != 0) std::abort();
        close(ends[0]);
        dup2(ends[1], fd);
        close(ends[1]);
    } else {
        const int target = open(spec, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (target < 0) std::abort();
        dup2(target, fd);
        close(target);
    }
}

// One start: records before the build are dropped; then the build with the facility; then records of
// every level. Returns the child's exit status; a failed build prints its error and gives 101.
int child_start() {
    write_log(record(Level::Error, SHELL_TARGET, "before the logger"));
    if (enabled(Level::Error)) return 3;
    framework::Builder builder;
    builder.register_plugin(std::make_unique<LogPlugin>(Level::Info, [] { return utc_time(2025, 3, 7, 14, 3, 9); }));
    framework::fake::FakeApp app(framework::fake::test_context(), std::move(builder));
    if (!app.built()) {
        const std::string message = app.built().error().message();
        (void)!::write(2, message.data(), message.size());
        return 101;
    }
    if (!enabled(Level::Info) || enabled(Level::Debug)) return 4;
    log(Level::Info, SHELL_TARGET, "one");
    log(Level::Debug, SHELL_TARGET, "dropped");
    write_log(record(Level::Warn, "kavet::plugins::updater", "two\nlines"));
    write_log(record(Level::Trace, SHELL_TARGET, "dropped"));
    log(Level::Error, SHELL_TARGET, "three");
    return 0;
}

// Runs only in a child started by the tests below.
TEST(LogChild, Start) {
    if (!std::getenv(CHILD_VAR)) GTEST_SKIP() << "runs only as a child of the other tests";
    std::fflush(nullptr);  // the test runner's own output stays where it was going
    redirect(1, std::getenv("KAVET_LOG_TEST_OUT"));
    redirect(2, std::getenv("KAVET_LOG_TEST_ERR"));
    const int status = child_start();
    _exit(status);
}

// ---- the parent's side ----------------------------------------------------------------------------

const std::string LINES =
    "[2025-03-07][14:03:09][kavet][INFO] one\n"
    "[2025-03-07][14:03:09][kavet::plugins::updater][WARN] two\nlines\n"
    "[2025-03-07][14:03:09][kavet][ERROR] three\n";

struct Start {
    ScratchDir dir;
    std::filesystem::path data = dir.path() / "data";
    std::filesystem::path log_file = data / "com.kavet" / "logs" / "Kavet.log";
    std::filesystem::path out = dir.path() / "out";
    std::filesystem::path err = dir.path() / "err";

    // Starts the child with standard output as `out_spec` (default: the file `out`); its exit status,
    // or -1 when a signal ended it.
    int run(const std::string& out_spec = "", const std::string& err_spec = "") const {
        std::vector<std::string> env{std::string(CHILD_VAR) + "=1", "XDG_DATA_HOME=" + data.string(),
                                     "KAVET_LOG_TEST_OUT=" + (out_spec.empty() ? out.string() : out_spec),
                                     "KAVET_LOG_TEST_ERR=" + (err_spec.empty() ? err.string() : err_spec)};
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "XDG_DATA_HOME=", 14) != 0 && std::strncmp(*e, "KAVET_LOG_TEST", 14) != 0)
                env.emplace_back(*e);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string self = "/proc/self/exe", filter = "--gtest_filter=LogChild.Start";
        char* argv[] = {self.data(), filter.data(), nullptr};
        // The test runner's own lines in the child go nowhere; the child then sets up its own output.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) return -2;
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST(LogPlugin, WritesInfoAndAboveToStandardOutputAndTheFile) {
    Start start;
    ASSERT_EQ(start.run(), 0) << read_file(start.err);
    EXPECT_EQ(read_file(start.out), LINES);
    EXPECT_EQ(read_file(start.log_file), LINES);
    EXPECT_EQ(read_file(start.err), "");
}

TEST(LogPlugin, AFileAtTheLimitIsKeptAndCutAtTheNextStart) {
    Start start;
    std::filesystem::create_directories(start.log_file.parent_path());
    write_file(start.log_file, std::string(40000, 'o'));
    ASSERT_EQ(start.run(), 0);
    EXPECT_EQ(read_file(start.log_file), std::string(40000, 'o') + LINES);
    ASSERT_EQ(start.run(), 0);
    EXPECT_EQ(read_file(start.log_file), LINES);
}

TEST(LogPlugin, FullStandardOutputIsReportedOnStandardErrorAndTheFileStillWritten) {
    Start start;
    ASSERT_EQ(start.run("/dev/full"), 0);
    EXPECT_EQ(read_file(start.log_file), LINES);
    const std::string err = read_file(start.err);
    EXPECT_EQ(err.rfind("Error performing logging.\n\tattempted to log: [2025-03-07][14:03:09][kavet][INFO] one\n"
                        "\trecord: Record { level: INFO, target: \"kavet\", message: \"one\", ",
                        0),
              0u)
        << err;
    size_t reports = 0;
    for (size_t at = 0; (at = err.find("\tlogging error: No space left on device (os error 28)", at)) != std::string::npos;
         ++at)
        ++reports;
    EXPECT_EQ(reports, 3u);
}

TEST(LogPlugin, WithoutStandardOutputOnlyTheFileIsWritten) {
    Start start;
    ASSERT_EQ(start.run("closed"), 0);
    EXPECT_EQ(read_file(start.log_file), LINES);
    EXPECT_EQ(read_file(start.err), "");
}

TEST(LogPlugin, AClosedPipeOnStandardOutputDoesNotEndTheProgram) {
    Start start;
    ASSERT_EQ(start.run("broken-pipe"), 0);
    EXPECT_EQ(read_file(start.log_file), LINES);
    EXPECT_NE(read_file(start.err).find("\tlogging error: Broken pipe (os error 32)"), std::string::npos);
    // Without standard error as well, the reports go nowhere and the program goes on.
    ASSERT_EQ(start.run("broken-pipe", "closed"), 0);
}

TEST(LogPlugin, AFolderThatCannotBeMadeOrAFileThatCannotBeOpenedStopsTheBuild) {
    Start folder;
    std::filesystem::create_directories(folder.data);
    write_file(folder.data / "com.kavet", "");
    EXPECT_EQ(folder.run(), 101);
    std::string err = read_file(folder.err);
    EXPECT_NE(err.find("`log`"), std::string::npos) << err;
    EXPECT_NE(err.find("cannot create the log folder " + (folder.data / "com.kavet" / "logs").string()),
              std::string::npos)
        << err;

    Start file;
    std::filesystem::create_directories(file.log_file);
    EXPECT_EQ(file.run(), 101);
    err = read_file(file.err);
    EXPECT_NE(err.find("cannot open the log file " + file.log_file.string() + ": Is a directory"), std::string::npos)
        << err;
    EXPECT_EQ(read_file(file.out), "");
}

}  // namespace
}  // namespace kavet::plugins::log
