// The GTK backend's loop and windows on a real display (run on the X test bed by on_testbed.py):
// start-up without a display, the ready callback, the order of tasks posted from many threads, the
// end of the loop, panics in callbacks, and a window's close reported back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "framework/gtk/gtk_backend.hpp"

namespace kavet::framework::gtk {
namespace {

using ::testing::ElementsAre;

// The fixture is its own backend listener and collects the ids of destroyed windows in arrival
// order.
class GtkBackendTest : public ::testing::Test, public BackendListener {
protected:
    void on_window_destroyed(WindowId window) override { destroyed.push_back(window); }
    void on_invoke(WindowId, std::string_view, std::string_view, std::function<void(bool, std::string)>) override {}
    // Answers every asset request with the same small HTML page.
    AssetResponse on_asset_request(std::string_view) override {
        const std::string_view page = "<!doctype html><p>hello";
        return {{page.begin(), page.end()}, "text/html"};
    }

    // `start` needs a display, so without one every fixture test stops here.
    void SetUp() override { ASSERT_TRUE(backend.start(*this)) << "needs a display: run it on the test bed"; }

    GtkBackend backend;
    std::vector<WindowId> destroyed;
};

TEST(GtkBackendStart, WithoutADisplayFailsWithARuntimeErrorInsteadOfExiting) {
    // The threadsafe style re-runs the test binary for the child, so it starts without the
    // parent's GTK or thread state.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            struct : BackendListener {
                void on_window_destroyed(WindowId) override {}
                void on_invoke(WindowId, std::string_view, std::string_view,
                               std::function<void(bool, std::string)>) override {}
                // Only the failure before any window matters here, so the listener does nothing.
                AssetResponse on_asset_request(std::string_view) override { return {}; }
            } listener;
            GtkBackend backend;
            auto started = backend.start(listener);
            if (started) std::exit(0);
            std::fprintf(stderr, "%d %s\n", int(started.error().kind), started.error().message().c_str());
            std::exit(3);
        },
        ::testing::ExitedWithCode(3),
        std::to_string(int(Error::Kind::Runtime)) + " runtime error: cannot open a display \\(DISPLAY is not set\\)");
}

TEST_F(GtkBackendTest, ReadyComesFirstThenTasksInPostingOrderFromEveryThread) {
    constexpr int THREADS = 4, PER_THREAD = 5000;
    std::vector<std::string> early;
    std::vector<std::vector<int>> seen(THREADS);
    // Posted before `run`, yet it must run after the ready callback.
    backend.post([&] { early.push_back("posted before run"); });
    std::thread poster;
    const int status = backend.run([&] {
        early.push_back("ready");
        poster = std::thread([&] {
            std::vector<std::thread> threads;
            for (int t = 0; t < THREADS; ++t)
                threads.emplace_back([&, t] {
                    // Each post must be accepted while the loop is running. The tasks record their
                    // index, so each thread's order can be checked.
                    for (int i = 0; i < PER_THREAD; ++i) EXPECT_TRUE(backend.post([&, t, i] { seen[t].push_back(i); }));
                });
            for (auto& thread : threads) thread.join();
            // Posted after every worker has joined, so it is queued behind all their tasks.
            backend.post([&] { backend.quit(7); });
        });
    });
    // The poster thread is joined only after `run` returns; its last task is the one that ends the
    // loop.
    poster.join();
    EXPECT_EQ(status, 7);
    EXPECT_THAT(early, ElementsAre("ready", "posted before run"));
    for (int t = 0; t < THREADS; ++t) {
        ASSERT_EQ(seen[t].size(), size_t(PER_THREAD)) << "thread " << t;
        for (int i = 0; i < PER_THREAD; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
    }
}

TEST_F(GtkBackendTest, TasksLeftAtTheEndAreDestroyedUnrunAndLaterPostsRefused) {
    // The task's copy of the token raises the use count, which shows whether the closure still
    // exists.
    auto token = std::make_shared<int>(0);
    bool ran = false;
    const int status = backend.run([&] {
        backend.post([&, token] { ran = true; });
        backend.quit(3);
        // Once `quit` has been called, new posts are refused even inside the loop.
        EXPECT_FALSE(backend.post([] {})) << "refused once the loop is ending";
    });
    EXPECT_EQ(status, 3);
    EXPECT_FALSE(ran);
    // The task posted before `quit` was dropped without running, and its captures were freed.
    EXPECT_EQ(token.use_count(), 1) << "the queued task was destroyed";
    // After the loop has ended, the post is refused and the closure is released at once.
    EXPECT_FALSE(backend.post([token] {}));
    EXPECT_EQ(token.use_count(), 1);
}

TEST_F(GtkBackendTest, AnExceptionInATaskIsAPanicOfTheMainThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A task that throws ends the process with status 101, and the exception's message appears on
    // standard error.
    EXPECT_EXIT(backend.run([&] { backend.post([] { throw std::runtime_error("boom in a task"); }); }),
                ::testing::ExitedWithCode(101), "boom in a task");
}

TEST_F(GtkBackendTest, ACloseRequestDestroysTheWindowAndReportsIt) {
    WindowCreateParams params;
    params.spec.title = "closing";
    params.url = "kavet://localhost/index.html";
    WindowId id = 0;
    const int status = backend.run([&] {
        auto created = backend.create_window(params);
        ASSERT_TRUE(created);
        id = *created;
        backend.request_close(id);
        // The close request only starts the destruction; the listener hears of it on a later loop
        // pass.
        EXPECT_TRUE(destroyed.empty()) << "the destroyed event comes later";
        // Quitting through a posted task lets the pending destroy event arrive first.
        backend.post([&] { backend.quit(0); });
    });
    EXPECT_EQ(status, 0);
    EXPECT_THAT(destroyed, ElementsAre(id));
    // Once its destroyed event has come, the window's id is unknown to the backend for every
    // operation.
    EXPECT_EQ(backend.set_title(id, "gone").error().kind, Error::Kind::WindowNotFound);
    EXPECT_EQ(backend.outer_position(id).error().kind, Error::Kind::WindowNotFound);
}

}  // namespace
}  // namespace kavet::framework::gtk
