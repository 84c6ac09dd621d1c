/*
 * Checks the platform main-page address and the command handler that answers with it. The address
 * is built from the configured platform host plus a fixed path and query. A page call reaches the
 * handler through the fake app's real routing only when the command name matches exactly.
 */
#include <gtest/gtest.h>

#include "framework/fake/fake_app.hpp"
#include "shell/platform_url.hpp"
#include "support/build_config.hpp"

namespace kavet::shell {
namespace {

using framework::fake::FakeApp;

TEST(PlatformUrl, AnswersTheMainPageAddressWithTheDeviceQuery) {
    EXPECT_EQ(platform_main_page_address(), "https://" + std::string(build_config::PLATFORM_HOST) + "/main?d=1");
}

// Page calls through the real routing: exactly the name answers, from any page, arguments ignored.
TEST(PlatformUrl, OnlyTheExactNameIsAnsweredAndFromAnyPage) {
    framework::Builder builder;
    const std::string key = builder.invoke_key();
    builder.set_command_handler(handle_command);
    FakeApp app(framework::fake::test_context(), std::move(builder));
    // The handler's answer comes back as JSON text, so the expected success string is the address
    // dumped as a JSON string, with its quotes.
    const std::string answer = nlohmann::json(platform_main_page_address()).dump();
    struct Case {
        std::string name;
        nlohmann::json args;
        std::string page;
        std::pair<bool, std::string> expected;
    };
    // Near misses (other letter case, an extra letter, a trailing space) fail with the name quoted
    // exactly as sent, which is why the trailing-space case shows two spaces before "not found".
    const Case cases[] = {
        {"get_platform_url", nlohmann::json::object(), "kavet://localhost/index.html", {true, answer}},
        {"get_platform_url", {{"x", 1}}, "kavet://localhost/index.html", {true, answer}},
        {"get_platform_url", {}, "https://remote.example/main?d=1", {true, answer}},
        {"Get_Platform_Url", {}, "kavet://localhost/", {false, R"("Command Get_Platform_Url not found")"}},
        {"get_platform_urls", {}, "kavet://localhost/", {false, R"("Command get_platform_urls not found")"}},
        {"get_platform_url ", {}, "kavet://localhost/", {false, R"("Command get_platform_url  not found")"}},
        // No grant names it, so the gate refuses it before any routing.
        {"plugin:get_platform_url", {}, "kavet://localhost/", {false, R"("Command plugin:get_platform_url not allowed by ACL")"}},
    };
    for (const auto& c : cases) {
        const auto message = nlohmann::json{{"cmd", c.name}, {"args", c.args}, {"key", key}}.dump();
        std::optional<std::pair<bool, std::string>> got;
        // The call is made inside on_main; got stays empty if the callback never ran, and the
        // ASSERT below reports that for the case name.
        app.on_main([&] { got = app.backend().invoke("main", c.page, message); });
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(*got, c.expected) << c.name;
    }
}

}  // namespace
}  // namespace kavet::shell
