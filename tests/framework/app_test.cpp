/*
 * Exercises the application object through FakeApp on the in-memory backend: plugin and facility
 * initialisation order, the ready event that opens configured windows and runs the setup hook, the
 * queueing of window operations from worker and main threads, window closing with the loop's exit
 * code, and the application's lifetime against weak handles. Each test builds its own FakeApp from
 * test_context(), sometimes with a Builder carrying plugins or a setup hook, and checks
 * app.built() before it touches the handle or the backend. Work queued for the main thread is
 * drained by on_main or by a query that waits, which is why several tests run an empty on_main
 * task before asserting.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "framework/facilities/registration.hpp"
#include "framework/fake/fake_app.hpp"
#include "framework/window_ops.hpp"

namespace kavet::framework {
namespace {

using fake::FakeApp;
using fake::FakeOp;
using fake::test_context;

// Test plugin that appends its name to a shared list when initialised, with a suffix when it was
// given settings, and fails with its error text when that text is not empty.
class RecordingPlugin : public Plugin {
public:
    RecordingPlugin(std::string name, std::vector<std::string>& order, std::string error = {})
        : name_(std::move(name)), order_(order), error_(std::move(error)) {}
    std::string_view name() const override { return name_; }
    std::expected<void, std::string> initialize(AppHandle&, const nlohmann::ordered_json* settings) override {
        // The suffix records whether a settings object was passed; the first test gives settings
        // only to "updater" and expects only that entry to carry it.
        order_.push_back(name_ + (settings ? " with settings" : ""));
        if (!error_.empty()) return std::unexpected(error_);
        return {};
    }

private:
    std::string name_;
    // Held by reference, so the vector must outlive the plugin; the tests declare it before the
    // Builder.
    std::vector<std::string>& order_;
    std::string error_;
};

// The second plugin fails, so the third, "log", is never initialised: the list holds two entries,
// and the error names the failing plugin with its own text after the colon.
TEST(App, FacilitiesInitialiseInRegistrationOrderAndTheFirstFailureNamesItself) {
    std::vector<std::string> order;
    Builder builder;
    builder.register_plugin(std::make_unique<RecordingPlugin>("updater", order));
    builder.register_plugin(std::make_unique<RecordingPlugin>("single-instance", order, "taken"));
    builder.register_plugin(std::make_unique<RecordingPlugin>("log", order));
    auto context = test_context();
    // Settings only for "updater", so only its entry gets the " with settings" suffix.
    context.settings.plugins["updater"] = nlohmann::ordered_json::object();
    FakeApp app(std::move(context), std::move(builder));
    ASSERT_FALSE(app.built());
    EXPECT_EQ(app.built().error().kind, Error::Kind::PluginInitialization);
    EXPECT_EQ(app.built().error().message(), "failed to initialize plugin `single-instance`: taken");
    EXPECT_EQ(order, (std::vector<std::string>{"updater with settings", "single-instance"}));
}

TEST(App, TheFrameworksOwnFacilitiesComeFirstInTheirOrder) {
    std::vector<std::string> names;
    // Names are compared in order first, then each one is looked up on a built app to show it was
    // registered under that name.
    for (const auto& facility : framework_facilities()) names.emplace_back(facility->name());
    EXPECT_EQ(names, (std::vector<std::string>{"path", "event", "window", "webview", "app", "resources", "image", "menu"}));
    FakeApp app(test_context());
    ASSERT_TRUE(app.built());
    for (const auto& name : names) EXPECT_NE(app.handle().plugin(name), nullptr) << name;
}

TEST(App, ReadyEventCreatesConfiguredWindowsThenRunsTheSetupHookOnTheMainThread) {
    Builder builder;
    std::promise<std::pair<bool, bool>> seen;
    // The hook reports through a promise whether it ran on the main thread and whether "main"
    // already existed; the future blocks the test until the hook has run.
    builder.set_setup_hook([&](AppHandle& app) -> Result<void> {
        seen.set_value({app.on_main_thread(), app.find_window("main").has_value()});
        return {};
    });
    FakeApp app(test_context(), std::move(builder));
    ASSERT_TRUE(app.built());
    // (true, true): the hook ran on the main thread, after the configured window was created.
    EXPECT_EQ(seen.get_future().get(), std::make_pair(true, true));
    auto main = app.backend().window("main");
    ASSERT_TRUE(main);
    EXPECT_EQ(main->params.url, "kavet://localhost/index.html");
    EXPECT_EQ(main->size, (PhysicalSize{1024, 768}));
}

TEST(App, SettersFromAWorkerAreQueuedInCallOrderAndQueriesWaitForTheMainThread) {
    FakeApp app(test_context());
    ASSERT_TRUE(app.built());
    auto main = app.handle().find_window("main");
    ASSERT_TRUE(main);
    // Forget the calls made while building, so only the worker's setters are compared.
    app.backend().clear_calls();
    std::thread worker([&] {
        // The negative y shows that positions are signed and pass through unchanged.
        EXPECT_TRUE(set_window_position(*main, {10, -8}));
        EXPECT_TRUE(set_window_size(*main, {640, 480}));
        EXPECT_TRUE(set_window_title(*main, "t"));
        auto position = window_outer_position(*main);  // answered after the three setters
        ASSERT_TRUE(position);
        EXPECT_EQ(*position, (PhysicalPosition{10, -8}));
    });
    worker.join();
    // The backend saw the three setters in call order, and the position query added no call of its
    // own.
    EXPECT_EQ(app.backend().calls(), (std::vector<std::string>{"position main 10,-8", "size main 640x480", "title main t"}));
}

TEST(App, CloseIsQueuedEvenOnTheMainThreadAndTheLastWindowEndsTheLoopWithZero) {
    FakeApp app(test_context());
    ASSERT_TRUE(app.built());
    bool still_registered = false;
    // Even on the main thread close_window only queues the close, so right after it the window is
    // still registered.
    app.on_main([&] {
        auto main = app.handle().find_window("main");
        ASSERT_TRUE(close_window(*main));
        still_registered = app.handle().find_window("main").has_value();
    });
    EXPECT_TRUE(still_registered);
    // Closing the only window ends the loop with exit code 0.
    EXPECT_EQ(app.wait_for_exit(), 0);
}

TEST(App, ClosingMainWhileAnotherWindowIsOpenKeepsTheLoop) {
    FakeApp app(test_context());
    ASSERT_TRUE(app.built());
    auto other = open_webview_window(app.handle(), {"customer-screen", "https://example.com/", "C", false, true});
    ASSERT_TRUE(other);
    EXPECT_TRUE(app.handle().find_window("customer-screen"));
    // user_close acts as the user closing the window; the empty on_main lets the queued close
    // finish before the lookups.
    app.backend().user_close("main");
    app.on_main([] {});
    EXPECT_FALSE(app.handle().find_window("main"));
    EXPECT_TRUE(app.handle().find_window("customer-screen"));
    // The remaining window still answers operations after "main" has gone.
    auto monitors = list_monitors(*other);
    EXPECT_TRUE(monitors);
    app.backend().user_close("customer-screen");
    // Closing the last open window is what ends the loop.
    EXPECT_EQ(app.wait_for_exit(), 0);
}

TEST(App, OperationsOnADestroyedWindowFailOrDoNothing) {
    FakeApp app(test_context());
    ASSERT_TRUE(app.built());
    auto other = open_webview_window(app.handle(), {"customer-screen", "https://example.com/", "C", false, true});
    ASSERT_TRUE(other);
    app.backend().user_close("customer-screen");
    // Drain the queue so the close has run before alive() is checked.
    app.on_main([] {});
    EXPECT_FALSE(other->alive());
    EXPECT_TRUE(set_window_position(*other, {1, 1}));  // delivered, no effect
    // Queries on a destroyed window fail with WindowNotFound, while setters are still accepted.
    auto position = window_outer_position(*other);
    ASSERT_FALSE(position);
    EXPECT_EQ(position.error().kind, Error::Kind::WindowNotFound);
}

// Keeps a weak handle, as a facility does, and fails its initialisation when given an error.
class HoldingPlugin : public Plugin {
public:
    HoldingPlugin(std::optional<WeakAppHandle>& held, std::string error = {}) : held_(held), error_(std::move(error)) {}
    std::string_view name() const override { return "holding"; }
    std::expected<void, std::string> initialize(AppHandle& app, const nlohmann::ordered_json*) override {
        held_.emplace(app);
        if (!error_.empty()) return std::unexpected(error_);
        return {};
    }

private:
    // Filled in initialize before it can fail, so the test can inspect the handle after a failed
    // build too.
    std::optional<WeakAppHandle>& held_;
    std::string error_;
};

// Nothing the application owns, its own facilities included, keeps it alive: it is freed when the
// last handle from outside goes, after a run and after a failed build alike.
TEST(App, TheApplicationIsFreedWithItsLastOutsideHandle) {
    // The empty error lets the build succeed; "refused" makes the plugin fail it.
    for (const std::string error : {"", "refused"}) {
        std::optional<WeakAppHandle> held;
        {
            Builder builder;
            builder.register_plugin(std::make_unique<HoldingPlugin>(held, error));
            FakeApp app(test_context(), std::move(builder));
            EXPECT_EQ(bool(app.built()), error.empty());
            ASSERT_TRUE(held);
            // While the FakeApp lives, the weak handle locks only if the build succeeded.
            EXPECT_EQ(bool(held->lock()), error.empty());
        }
        // Once the inner scope has destroyed the FakeApp, lock() must give an empty handle
        // whatever the build did.
        EXPECT_FALSE(held->lock()) << "build error: " << error;
    }
}

}  // namespace
}  // namespace kavet::framework
