// The second-start callback on the in-memory backend.
#include "shell/second_instance.hpp"

#include <gtest/gtest.h>

#include "framework/fake/fake_app.hpp"

namespace kavet::shell {
namespace {

using framework::fake::FakeApp;
using framework::fake::test_context;

// on_second_instance receives the new start's argument list and working directory. Exactly one
// backend call, focusing the main window, is expected, so the arguments change nothing.
TEST(SecondInstance, FocusesTheMainWindowAndIgnoresTheArguments) {
    FakeApp app(test_context());
    app.backend().clear_calls();
    app.on_main([&] {
        auto handle = app.handle();
        on_second_instance(handle, {"kavet", "--open", "x|y"}, "/somewhere");
    });
    EXPECT_EQ(app.backend().calls(), std::vector<std::string>{"focus main"});
    EXPECT_TRUE(app.backend().window("main")->focused);
}

// Relabelling the only configured window leaves no window labelled main. The callback then makes
// no backend call and closes nothing, so the window count stays at one.
TEST(SecondInstance, DoesNothingWithoutAMainWindow) {
    auto context = test_context();
    context.settings.app.windows.at(0).label = "other";
    FakeApp app(std::move(context));
    app.backend().clear_calls();
    app.on_main([&] {
        auto handle = app.handle();
        on_second_instance(handle, {"kavet"}, "/");
    });
    EXPECT_TRUE(app.backend().calls().empty());
    EXPECT_EQ(app.backend().window_count(), 1u);  // the running instance goes on
}

}  // namespace
}  // namespace kavet::shell
