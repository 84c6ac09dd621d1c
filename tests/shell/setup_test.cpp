/*
 * Drives setup_app on a fake app and checks the order of its work. Window operations recorded by
 * the fake backend are merged with the three hook steps the test hands in, so one list shows
 * title, update start, decorations, maximise, customer-screen sync and watcher start as they
 * happened. Failures injected into the backend show which window errors end the hook and which are
 * ignored. A missing main window exits the process.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "framework/fake/fake_app.hpp"
#include "shell/setup.hpp"

namespace kavet::shell {
namespace {

using framework::AppHandle;
using framework::fake::FakeApp;
using framework::fake::FakeOp;
using framework::fake::test_context;

// Records the hook's steps, the window operations among them, in the order they happened.
struct Recorder {
    FakeApp* app = nullptr;
    std::vector<std::string> steps;

    // When the hook calls a step, the step first moves the backend calls made since the previous
    // step into steps and clears them, then appends its own name; this is what interleaves window
    // operations with the steps.
    SetupSteps steps_for_hook() {
        auto note = [this](std::string what) {
            return [this, what](AppHandle) {
                for (auto& call : app->backend().calls()) steps.push_back(call);
                app->backend().clear_calls();
                steps.push_back(what);
            };
        };
        return {note("start update"), note("sync customer screen"), note("start watcher")};
    }
    // Backend calls made after the last step are not yet in steps, so finish appends them before
    // returning the list.
    std::vector<std::string> finish() {
        for (auto& call : app->backend().calls()) steps.push_back(call);
        return steps;
    }
};

// Clears the calls made while the fake app was built, so only the hook's own window operations are
// recorded; the hook runs inside on_main and its result is copied out.
framework::Result<void> run_hook(FakeApp& app, Recorder& recorder) {
    recorder.app = &app;
    app.backend().clear_calls();
    framework::Result<void> result;
    app.on_main([&] {
        AppHandle handle = app.handle();
        result = setup_app(handle, recorder.steps_for_hook());
    });
    return result;
}

TEST(SetupHook, RunsItsStepsInOrder) {
    FakeApp app(test_context());
    Recorder recorder;
    ASSERT_TRUE(run_hook(app, recorder));
    EXPECT_EQ(recorder.finish(), (std::vector<std::string>{"title main Kavet v1.0.7", "start update", "decorations main on",
                                                           "maximize main", "sync customer screen", "start watcher"}));
    auto main = app.backend().window("main");
    EXPECT_EQ(main->title, "Kavet v1.0.7");
    EXPECT_TRUE(main->maximized);
    EXPECT_TRUE(main->decorations);
}

TEST(SetupHook, TitleShowsTheVersionInItsSemanticVersionTextForm) {
    // Pre-release and build parts must appear in the title exactly as written, including the build
    // metadata after '+'.
    for (const char* version : {"1.0.7", "1.0.8-beta.1", "2.0.0+build.5", "1.0.7-rc.1+exp.sha.5114f85"}) {
        auto context = test_context();
        context.package.version = *support::Version::parse(version);
        FakeApp app(std::move(context));
        Recorder recorder;
        ASSERT_TRUE(run_hook(app, recorder));
        EXPECT_EQ(app.backend().window("main")->title, std::string("Kavet v") + version);
    }
}

// Either failure comes after the update step: the update has started, neither later step runs, and
// the error kind is Runtime.
TEST(SetupHook, DecorationsOrMaximiseFailingEndsTheHookWithTheErrorAfterTheUpdateStarted) {
    for (FakeOp failing : {FakeOp::Decorations, FakeOp::Maximize}) {
        FakeApp app(test_context());
        app.backend().fail(failing);
        Recorder recorder;
        auto result = run_hook(app, recorder);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, framework::Error::Kind::Runtime);
        const auto steps = recorder.finish();
        EXPECT_NE(std::find(steps.begin(), steps.end(), "start update"), steps.end());
        EXPECT_EQ(std::find(steps.begin(), steps.end(), "sync customer screen"), steps.end());
        EXPECT_EQ(std::find(steps.begin(), steps.end(), "start watcher"), steps.end());
    }
}

// A failed title change leaves the window's title as it was and still lets the hook succeed.
TEST(SetupHook, AFailingTitleIsIgnored) {
    FakeApp app(test_context());
    app.backend().fail(FakeOp::Title);
    Recorder recorder;
    ASSERT_TRUE(run_hook(app, recorder));
    EXPECT_EQ(app.backend().window("main")->title, "Kavet");
}

// The threadsafe style re-runs the test binary for the child, which death tests need when other
// threads may exist. The child must exit with code 101 and print text matching "main window not
// found".
TEST(SetupHookDeathTest, StopsTheProgramWithoutAMainWindowAfterStartingTheUpdate) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto context = test_context();
            context.settings.app.windows.clear();
            FakeApp app(std::move(context));
            Recorder recorder;
            (void)run_hook(app, recorder);
        },
        testing::ExitedWithCode(101), "main window not found");
}

}  // namespace
}  // namespace kavet::shell
