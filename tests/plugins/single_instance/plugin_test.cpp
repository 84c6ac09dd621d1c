// The single-instance facility through real application builds: the first instance in this process,
// second starts in child processes (this test program again, started with a child-only filter).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/fake/fake_app.hpp"
#include "platform/single_instance_transport.hpp"
#include "plugins/single_instance/single_instance_plugin.hpp"

// Declared here because run_child copies the whole environment of this process into the child's,
// and the POSIX headers do not declare it.
extern char** environ;

namespace kavet::plugins::single_instance {
namespace {

namespace fs = std::filesystem;
using platform::SingleInstanceRole;

// Set to 1 in every child's environment. SingleInstanceChild.Start skips without it, so a plain
// run of the suite only reports a skip for that test.
constexpr const char* CHILD_VAR = "KAVET_SINGLE_INSTANCE_TEST_CHILD";
// Passed as the child's first argument so the program, run again, executes only the child test. It
// also reaches the running instance among the handed-over arguments, as the first test expects.
constexpr const char* CHILD_FILTER = "--gtest_filter=SingleInstanceChild.Start";
// Exit status of a child whose build returned without handing over. It differs from 0 (handed
// over), from 126 and 127 (chdir or execve failed) and from the -1 that run_child returns for a
// child ended by a signal.
constexpr int CHILD_WENT_ON = 3;

framework::Builder builder_with(SecondInstanceCallback callback) {
    framework::Builder builder;
    builder.register_plugin(std::make_unique<SingleInstancePlugin>(std::move(callback)));
    return builder;
}

// A start of the application in a child: it ends with status 0 when it hands over, during the build.
TEST(SingleInstanceChild, Start) {
    if (!std::getenv(CHILD_VAR)) GTEST_SKIP() << "runs only as a child of the other tests";
    // Constructing the app runs the build, and a hand-over ends the process there. Getting past
    // this line means this start went on by itself.
    framework::fake::FakeApp app(framework::fake::test_context(), builder_with([](auto&, auto, auto) {}));
    // _exit skips GoogleTest's reporting and all destructors, so the parent reads exactly
    // CHILD_WENT_ON and not the test's own result code.
    _exit(CHILD_WENT_ON);
}

struct Received {
    std::vector<std::string> args;
    std::string cwd;
    // Taken inside the callback, so it records whether the hand-over was delivered on the main
    // thread.
    bool on_main_thread = false;
};

// A private runtime folder for the lock and the socket, shared with the children through the environment.
class SingleInstancePluginTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kavet-si-plugin-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        // Resolved with canonical so that paths built from scratch_, such as the child's folder
        // compared in the first test, hold no symbolic links.
        scratch_ = fs::canonical(pattern);
        fs::create_directory(scratch_ / "run");
        // Mode 0700, as the XDG base directory rules require of XDG_RUNTIME_DIR.
        fs::permissions(scratch_ / "run", fs::perms::owner_all);
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved_ = old;
        // Children see this value too, because run_child passes this process's environment on.
        setenv("XDG_RUNTIME_DIR", (scratch_ / "run").c_str(), 1);
    }
    void TearDown() override {
        // Restores the variable, or removes it if it was unset, so later tests see the environment
        // as it was.
        if (saved_) setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
        else unsetenv("XDG_RUNTIME_DIR");
        fs::remove_all(scratch_);
    }

    SecondInstanceCallback recorder() {
        return [this](framework::AppHandle& app, std::vector<std::string> args, std::string cwd) {
            // The mutex keeps received_ consistent if the callback runs on another thread while
            // the test reads it.
            std::lock_guard lock(mutex_);
            received_.push_back({std::move(args), std::move(cwd), app.on_main_thread()});
        };
    }
    // Starts this program as a second start in folder `cwd` with `extra` arguments; its exit status.
    int run_child(const fs::path& cwd, std::vector<std::string> extra) {
        std::vector<std::string> args{"/proc/self/exe", CHILD_FILTER};
        args.insert(args.end(), extra.begin(), extra.end());
        // Everything is allocated before fork, so after fork the child only calls open, dup2,
        // chdir, execve and _exit.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::string child_var = std::string(CHILD_VAR) + "=1";
        std::vector<char*> envp{child_var.data()};
        for (char** e = environ; *e; ++e) envp.push_back(*e);
        envp.push_back(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_WRONLY);
            // Hides the child's GoogleTest output on stdout; stderr still shows.
            dup2(null, 1);
            if (chdir(cwd.c_str()) != 0) _exit(126);
            execve("/proc/self/exe", argv.data(), envp.data());
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // Gives -1 when the child did not exit normally, for example when a signal ended it.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::vector<Received> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }
    fs::path socket_path() const { return scratch_ / "run" / "com.kavet-siw"; }

    fs::path scratch_;
    std::optional<std::string> saved_;
    std::mutex mutex_;
    std::vector<Received> received_;
};

// Gives Unlinked when the plugin is not found or reports no role.
SingleInstanceRole role_of(const framework::fake::FakeApp& app) {
    auto* plugin = dynamic_cast<SingleInstancePlugin*>(app.handle().plugin("single-instance"));
    return plugin && plugin->role() ? *plugin->role() : SingleInstanceRole::Unlinked;
}

TEST_F(SingleInstancePluginTest, SecondStartHandsOverAndEndsWithStatusZero) {
    framework::fake::FakeApp first(framework::fake::test_context(), builder_with(recorder()));
    ASSERT_TRUE(first.built());
    ASSERT_EQ(role_of(first), SingleInstanceRole::FirstInstance);
    const fs::path folder = scratch_ / "folder D";
    fs::create_directory(folder);

    // Status 0 means the child handed over. The argument "b|c" arrives as the two arguments "b"
    // and "c", as the expectation below shows.
    EXPECT_EQ(run_child(folder, {"a", "b|c"}), 0);
    auto got = received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].cwd, folder.string());
    EXPECT_EQ(got[0].args, (std::vector<std::string>{"/proc/self/exe", CHILD_FILTER, "a", "b", "c"}));
    EXPECT_TRUE(got[0].on_main_thread);
    EXPECT_EQ(first.backend().window_count(), 1u);  // the running instance goes on
}

TEST_F(SingleInstancePluginTest, ExitReleasesTheInstanceForTheNextStart) {
    {
        framework::fake::FakeApp first(framework::fake::test_context(), builder_with(recorder()));
        ASSERT_EQ(role_of(first), SingleInstanceRole::FirstInstance);
        ASSERT_TRUE(fs::exists(socket_path()));
    }
    // Destroying the first instance removes its socket. The child then becomes the instance
    // itself, so nothing is received.
    EXPECT_FALSE(fs::exists(socket_path()));
    EXPECT_EQ(run_child(scratch_, {}), CHILD_WENT_ON);  // the child became the first instance itself
    EXPECT_TRUE(received().empty());
}

// A facility registered after this one that fails the build.
class FailingPlugin : public framework::Plugin {
public:
    std::string_view name() const override { return "failing"; }
    std::expected<void, std::string> initialize(framework::AppHandle&, const nlohmann::ordered_json*) override {
        return std::unexpected(std::string("refused"));
    }
};

TEST_F(SingleInstancePluginTest, AFailedBuildReleasesTheInstanceForTheNextStart) {
    {
        auto builder = builder_with(recorder());
        // Registered second, and its refusal fails the build. The checks below show that the
        // instance is released all the same.
        builder.register_plugin(std::make_unique<FailingPlugin>());
        framework::fake::FakeApp first(framework::fake::test_context(), std::move(builder));
        ASSERT_FALSE(first.built());
    }
    EXPECT_FALSE(fs::exists(socket_path()));
    EXPECT_EQ(run_child(scratch_, {}), CHILD_WENT_ON);
    EXPECT_TRUE(received().empty());
}

TEST_F(SingleInstancePluginTest, UnreachableInstanceLetsTheStartGoOnUnlinked) {
    const fs::path lock_path = scratch_ / "run" / "com.kavet-sim";
    // flock locks belong to the open file description, so this separate open conflicts with the
    // plugin's own lock even within one process. The lock is held but no socket exists, so no
    // running instance can be reached.
    int lock = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
    framework::fake::FakeApp app(framework::fake::test_context(), builder_with(recorder()));
    EXPECT_TRUE(app.built());
    EXPECT_EQ(role_of(app), SingleInstanceRole::Unlinked);
    EXPECT_FALSE(fs::exists(socket_path()));
    close(lock);
}

}  // namespace
}  // namespace kavet::plugins::single_instance
