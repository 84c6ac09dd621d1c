/*
 * Tests the "event" facility through call_facility on a FakeApp; SetUp opens a second window,
 * "other", beside "main". Listeners are registered per window with a handler number and an
 * optional target, and emit and emit_to queue a delivery script into each window with a matching
 * listener. scripts() reads those scripts after draining the main-thread queue, and delivery()
 * builds the expected script from the event name, the listener id that listen returned and the
 * payload, so each comparison checks routing and content together.
 */
#include <gtest/gtest.h>

#include "framework/facilities/event.hpp"
#include "framework/fake/facility_calls.hpp"
#include "framework/page_callback.hpp"
#include "framework/window_ops.hpp"

namespace kavet::framework {
namespace {

using fake::call_facility;
using fake::FakeApp;
using nlohmann::json;

class EventFacility : public testing::Test {
protected:
    void SetUp() override {
        // Opened on the main thread; every test has "main" from the test context and "other" from
        // here.
        app.on_main([&] { ASSERT_TRUE(open_webview_window(app.handle(), {"other", "https://example.com/", "Other"})); });
    }

    fake::CallAnswer call(std::string command, json args, std::string window = "main") {
        return call_facility(app, "event", std::move(command), std::move(args), std::move(window));
    }
    // Returns the listener id the facility answers, or 0 after recording a failure, so callers
    // always get a value.
    uint64_t listen(std::string window, std::string event, uint64_t handler, json target = nullptr) {
        json args{{"event", event}, {"handler", handler}};
        // A null target leaves the field out and makes an untargeted listener.
        if (!target.is_null()) args["target"] = target;
        auto answer = call("listen", args, std::move(window));
        EXPECT_TRUE(answer.ok) << answer.value;
        return answer.ok ? answer.value.get<uint64_t>() : 0;
    }
    // The scripts run in the window's pages so far, after the queue has drained.
    std::vector<std::string> scripts(const std::string& window) {
        // An empty task waits for the work queued before it, so the list is complete.
        app.on_main([] {});
        return app.backend().window(window)->scripts;
    }
    static std::string delivery(uint64_t handler, const std::string& event, uint64_t id, const json& payload) {
        return page_callback_script(handler, json{{"event", event}, {"id", id}, {"payload", payload}});
    }

    FakeApp app{fake::test_context()};
};

TEST_F(EventFacility, AnEmittedEventComesBackToItsListenerWithThePayloadInEmitOrder) {
    const uint64_t id = listen("main", "ping", 7);
    ASSERT_TRUE(call("emit", {{"event", "ping"}, {"payload", {{"n", 1}}}}).ok);
    ASSERT_TRUE(call("emit", {{"event", "ping"}, {"payload", "two"}}).ok);
    ASSERT_TRUE(call("emit", {{"event", "pong"}, {"payload", 3}}).ok);
    // "pong" has no listener and adds nothing; the two "ping" deliveries keep emit order.
    EXPECT_EQ(scripts("main"), (std::vector<std::string>{delivery(7, "ping", id, {{"n", 1}}), delivery(7, "ping", id, "two")}));
    EXPECT_EQ(scripts("main")[0], R"(window.__KAVET__ && window.__KAVET__.core.runCallback(7, {"event":"ping","id":)" +
                                      std::to_string(id) + R"(,"payload":{"n":1}});)");
}

TEST_F(EventFacility, EmitReachesEveryListenerAndEmitToOnlyThoseOfTheTarget) {
    const uint64_t plain_main = listen("main", "e", 1);
    const uint64_t main_for_other = listen("main", "e", 2, "other");
    const uint64_t plain_other = listen("other", "e", 3);
    // A target may be given as a label text or as an object with kind and label.
    const uint64_t other_for_main = listen("other", "e", 4, json{{"kind", "Window"}, {"label", "main"}});

    // emit_to "other" reaches the listeners bound to that target, main's handler 2 and other's
    // plain one, but neither main's plain listener nor other's listener for "main".
    ASSERT_TRUE(call("emit_to", {{"target", "other"}, {"event", "e"}, {"payload", 1}}).ok);
    EXPECT_EQ(scripts("main"), (std::vector<std::string>{delivery(2, "e", main_for_other, 1)}));
    EXPECT_EQ(scripts("other"), (std::vector<std::string>{delivery(3, "e", plain_other, 1)}));

    ASSERT_TRUE(call("emit_to", {{"target", "nobody"}, {"event", "e"}, {"payload", 2}}).ok) << "no listener is no error";
    // An untargeted emit reaches every listener, targeted ones included: each window goes from one
    // script to three, with a null payload since none was given.
    ASSERT_TRUE(call("emit", {{"event", "e"}}).ok);
    EXPECT_EQ(scripts("main").size(), 3u);
    EXPECT_EQ(scripts("main")[1], delivery(1, "e", plain_main, nullptr));
    EXPECT_EQ(scripts("other").size(), 3u);
    EXPECT_EQ(scripts("other")[2], delivery(4, "e", other_for_main, nullptr));
}

TEST_F(EventFacility, UnlistenAndAPageThatGoesStopDeliveries) {
    const uint64_t first = listen("main", "e", 1);
    const uint64_t second = listen("main", "e", 2);
    listen("other", "e", 3);
    EXPECT_NE(first, second);
    // Only the window's own listener, and only under its name.
    ASSERT_TRUE(call("unlisten", {{"event", "e"}, {"eventId", first}}, "other").ok);
    // Wrong event name, so "second" stays registered.
    ASSERT_TRUE(call("unlisten", {{"event", "x"}, {"eventId", second}}).ok);
    ASSERT_TRUE(call("unlisten", {{"event", "e"}, {"eventId", first}}).ok);
    ASSERT_TRUE(call("unlisten", {{"event", "e"}, {"eventId", first}}).ok) << "twice is no error";
    ASSERT_TRUE(call("emit", {{"event", "e"}}).ok);
    // Only "second" is left in "main".
    EXPECT_EQ(scripts("main"), (std::vector<std::string>{delivery(2, "e", second, nullptr)}));

    // navigate loads a new page in "main", and the listeners registered by its old page stop
    // receiving.
    app.on_main([&] { app.backend().navigate("main"); });
    ASSERT_TRUE(call("emit", {{"event", "e"}}).ok);
    EXPECT_EQ(scripts("main").size(), 1u) << "the new page's callback ids are not the old page's";
    // "other" keeps its listener and gets its second script.
    EXPECT_EQ(scripts("other").size(), 2u);

    app.backend().user_close("other");
    ASSERT_TRUE(call("emit", {{"event", "e"}}).ok);
    // Emitting after "other" has closed still succeeds, and the window is gone from the backend.
    EXPECT_FALSE(app.backend().window("other"));
}

TEST_F(EventFacility, ShellCodeEmitsFromAnyThread) {
    listen("main", "tick", 9);
    // Once from a worker thread and once with a target window; both reach main's listener.
    std::thread([&] { emit_event(app.handle(), "tick", 1); }).join();
    emit_event(app.handle(), "tick", 2, std::string("main"));
    EXPECT_EQ(scripts("main").size(), 2u);
}

TEST_F(EventFacility, EventNamesAndArgumentsAreChecked) {
    // Empty names, whitespace, a dot, non-ASCII letters, ";" and a quote are refused for emit and
    // for listen.
    for (std::string bad : {"", "has space", "dot.ted", "tab\t", "ü", "a;b", "x\"y"}) {
        auto answer = call("emit", {{"event", bad}});
        ASSERT_FALSE(answer.ok) << bad;
        EXPECT_NE(answer.value.get<std::string>().find("invalid event name"), std::string::npos) << answer.value;
        EXPECT_FALSE(call("listen", {{"event", bad}, {"handler", 1}}).ok) << bad;
    }
    for (std::string good : {"a", "Menu-Click_2", "kavet://menu", "ns:event/sub"})
        EXPECT_TRUE(call("emit", {{"event", good}}).ok) << good;
    EXPECT_FALSE(call("listen", {{"event", "e"}}).ok) << "a handler id is needed";
    // A number is neither a label nor a target object.
    EXPECT_FALSE(call("listen", {{"event", "e"}, {"handler", 1}, {"target", 5}}).ok);
    EXPECT_FALSE(call("emit_to", {{"event", "e"}}).ok) << "emit_to needs a target";
    EXPECT_FALSE(call("nothing", json::object()).ok);
}

}  // namespace
}  // namespace kavet::framework
