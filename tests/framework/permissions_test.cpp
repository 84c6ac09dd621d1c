#include <gtest/gtest.h>

#include "framework/bridge.hpp"
#include "framework/fake/fake_app.hpp"
#include "framework/permissions/authority.hpp"
#include "framework/window_ops.hpp"

namespace kavet::framework {
namespace {

using fake::FakeApp;
using fake::test_context;

const PageOrigin LOCAL_PAGE{PageOrigin::Kind::Local, {}};

TEST(Origin, OnlyTheOriginWhereTheBackendServesTheAssetsIsLocal) {
    // Local under a backend that serves the assets at the asset scheme (GTK), and under one that serves
    // them at the http/https form of the local asset host.
    const struct {
        const char* url;
        bool local_at_scheme;
        bool local_at_http_host;
    } cases[] = {
        {"kavet://localhost/index.html", true, false},
        {"kavet://localhost", true, false},
        // Another process may serve a page at the http form on a loopback port: not where the scheme's
        // backend serves the assets, so remote there.
        {"http://kavet.localhost/index.html", false, true},
        {"https://kavet.localhost/", false, true},
        {"https://KAVET.LocalHost:8443/assets/x.js", false, true},  // the parser lower-cases the host; any port
        {"http://user@kavet.localhost/", false, true},
        // Forms that only a parse turns into the local asset host: escapes, dropped tabs and line breaks,
        // letters that IDNA maps.
        {"https://kavet.%6Cocalhost/", false, true},
        {"https://kavet.local\thost/", false, true},
        {"https://kavet.LOCAL\nHOST/", false, true},
        {"https://kavet.\uff4cocalhost/", false, true},
        // Hosts that only begin with the scheme's name, or only end like the local host, are remote.
        {"https://kavet.attacker.example/", false, false},
        {"https://kavet.localhost.attacker.example/", false, false},
        {"https://kavet.localhost@attacker.example/", false, false},
        {"https://xkavet.localhost/", false, false},
        {"https://kavet-localhost/", false, false},
        {"https://localhost/", false, false},
        {"ftp://kavet.localhost/", false, false},
        // The asset scheme on another host or port is not the asset scheme's origin.
        {"kavet://attacker.example/index.html", false, false},
        {"kavet://localhost:8080/index.html", false, false},
        {"kavet://LOCALHOST/index.html", false, false},
        // The development server does not count, nor do the platform's pages or nonsense.
        {"http://localhost:1420/", false, false},
        {"https://app.kavet.example/main?d=1", false, false},
        {"file:///index.html", false, false},
        {"", false, false},
        {"not a url", false, false},
    };
    for (const auto& c : cases) {
        for (const auto& [form, local] : {std::pair{LocalAssetForm::Scheme, c.local_at_scheme},
                                          std::pair{LocalAssetForm::HttpHost, c.local_at_http_host}}) {
            const PageOrigin origin = classify_origin(c.url, form);
            EXPECT_EQ(origin.kind == PageOrigin::Kind::Local, local) << c.url << " " << int(form);
            if (!local) {
                EXPECT_EQ(origin.url, c.url);
            }
        }
    }
}

TEST(WildcardPattern, MatchesTheWholeLabelWithLetterCase) {
    const struct {
        const char* pattern;
        const char* label;
        bool matches;
    } cases[] = {
        {"main", "main", true},      {"main", "Main", false},   {"main", "MAIN", false},
        {"main", "main ", false},    {"main", "mai", false},    {"main", "main2", false},
        {"main", "", false},         {"cust*", "customer-screen", true},
        {"*-screen", "customer-screen", true}, {"*-screen", "customer-screens", false},
        {"*", "", true},             {"m?in", "main", true},    {"m?in", "min", false},
        {"a*b*c", "aXbYbZc", true},  {"a*b*c", "aXbYbZ", false}, {"**", "x", true},
    };
    for (const auto& c : cases) {
        auto pattern = WildcardPattern::compile(c.pattern);
        ASSERT_TRUE(pattern) << c.pattern;
        EXPECT_EQ(pattern->matches(c.label), c.matches) << c.pattern << " / " << c.label;
    }
}

TEST(WildcardPattern, ReservedCharactersAreErrorsWithTheirPosition) {
    for (const auto& [text, position] : {std::pair{"ma[in", 2u}, {"main]", 4u}, {"\\main", 0u}}) {
        auto pattern = WildcardPattern::compile(text);
        ASSERT_FALSE(pattern) << text;
        EXPECT_EQ(pattern.error().position, position) << text;
        EXPECT_NE(pattern.error().diag().compact().find("reserved character"), std::string::npos);
    }
}

CommandGrant grant(std::vector<const char*> windows, std::vector<const char*> webviews = {},
                   std::optional<const char*> remote_url = std::nullopt) {
    CommandGrant g;
    for (auto w : windows) g.windows.push_back(*WildcardPattern::compile(w));
    for (auto w : webviews) g.webviews.push_back(*WildcardPattern::compile(w));
    if (remote_url) g.remote_url = *WildcardPattern::compile(*remote_url);
    return g;
}

TEST(MatchGrants, DeniedFirstThenOriginThenWebviewOrWindowLabel) {
    PermissionGrants grants;
    grants.allowed["plugin:window|title"].push_back(grant({"main"}));
    grants.allowed["plugin:window|title"].push_back(grant({"other"}, {"main"}));
    grants.allowed["plugin:window|title"].push_back(grant({"*"}, {}, "https://app.example/*"));
    grants.allowed["plugin:window|close"].push_back(grant({"main"}));
    grants.denied["plugin:window|close"].push_back(grant({"nowhere"}));  // a denied record ignores labels
    grants.allowed["plugin:window|hide"].push_back(grant({"main"}));
    grants.denied["plugin:window|hide"].push_back(grant({"*"}, {}, "https://*"));  // remote pages only
    const PermissionAuthority authority(std::move(grants));
    const PageOrigin remote{PageOrigin::Kind::Remote, "https://app.example/main"};
    const PageOrigin elsewhere{PageOrigin::Kind::Remote, "https://elsewhere.example/"};

    auto count = [&](const char* cmd, const char* window, const char* webview, const PageOrigin& origin) {
        auto matches = authority.match_grants(cmd, window, webview, origin);
        if (matches) {
            EXPECT_FALSE(matches->empty());
        }
        return matches ? int(matches->size()) : 0;
    };
    EXPECT_EQ(count("plugin:window|title", "main", "main", LOCAL_PAGE), 2);  // both local records, in order
    EXPECT_EQ(count("plugin:window|title", "Main", "Main", LOCAL_PAGE), 0);
    EXPECT_EQ(count("plugin:window|title", "x", "main", LOCAL_PAGE), 1);  // the web view's label suffices
    EXPECT_EQ(count("plugin:window|title", "main", "main", remote), 1);
    EXPECT_EQ(count("plugin:window|title", "main", "main", elsewhere), 0);
    EXPECT_EQ(count("plugin:window|close", "main", "main", LOCAL_PAGE), 0);  // denied first
    EXPECT_EQ(count("plugin:window|hide", "main", "main", LOCAL_PAGE), 1);  // the denial is for remote pages
    EXPECT_EQ(count("plugin:window|hide", "main", "main", remote), 0);
    EXPECT_EQ(count("plugin:window|title|x", "main", "main", LOCAL_PAGE), 0);  // the whole text is the key
    EXPECT_EQ(count("plugin:window", "main", "main", LOCAL_PAGE), 0);

    auto first = authority.match_grants("plugin:window|title", "main", "main", LOCAL_PAGE);
    EXPECT_EQ((*first)[0], &authority.grants().allowed.at("plugin:window|title")[0]);
}

// A facility that answers "echo" with its arguments and the names of the grants it was handed.
class EchoFacility : public Plugin {
public:
    explicit EchoFacility(std::string name) : name_(std::move(name)) {}
    std::string_view name() const override { return name_; }
    std::expected<void, std::string> initialize(AppHandle&, const nlohmann::ordered_json*) override { return {}; }
    bool handle_command(Invoke& call) override {
        if (call.command() != "echo") return false;
        call.resolve({{"args", call.args()}, {"grants", call.grants().size()}});
        return true;
    }

private:
    std::string name_;
};

struct BridgeCase {
    std::string window;
    std::string page;
    std::string message;
    std::optional<std::pair<bool, std::string>> answer;  // none: dropped without an answer
};

std::optional<std::pair<bool, std::string>> refused(const std::string& text) {
    return std::pair{false, nlohmann::json(text).dump()};
}

class Bridge : public ::testing::Test {
protected:
    void start(bool gated) {
        Builder builder;
        key_ = builder.invoke_key();
        ASSERT_EQ(key_.size(), 20u);
        builder.register_plugin(std::make_unique<EchoFacility>("log"));
        builder.set_command_handler([](Invoke& call) {
            if (call.command() != "get_platform_url") return false;
            call.resolve("https://host/main?d=1");
            return true;
        });
        PermissionGrants grants;
        for (const char* cmd : {"plugin:log|echo", "plugin:log|nope", "plugin:opener|open_url", "plugin:window|nothing"})
            grants.allowed[cmd].push_back(grant({"main"}));
        grants.app_commands_gated = gated;
        auto context = test_context();
        context.permissions = PermissionAuthority(std::move(grants));
        app_.emplace(std::move(context), std::move(builder));
        ASSERT_TRUE(app_->built());
        ASSERT_TRUE(open_webview_window(app_->handle(), {"Main", "kavet://localhost/index.html", "M", false, true}));
    }
    std::string call(std::string cmd) const {
        return nlohmann::json{{"cmd", cmd}, {"args", {{"a", 1}}}, {"key", key_}}.dump();
    }
    void check(const std::vector<BridgeCase>& cases) {
        for (const auto& c : cases) {
            std::optional<std::pair<bool, std::string>> answer;
            app_->on_main([&] { answer = app_->backend().invoke(c.window, c.page, c.message); });
            EXPECT_EQ(answer, c.answer) << c.window << " " << c.page << " " << c.message;
        }
    }
    std::string key_;
    std::optional<FakeApp> app_;
};

constexpr const char* START = "kavet://localhost/index.html";
constexpr const char* PLATFORM = "https://app.kavet.example/main?d=1";

TEST_F(Bridge, CallsAreWeighedThenRouted) {
    start(false);
    const std::string url = R"("https://host/main?d=1")";
    check({
        {"main", START, call("plugin:log|echo"), std::pair{true, R"({"args":{"a":1},"grants":1})"}},
        // The gate: remote pages (the http form of the local asset host too, where this backend serves
        // no assets), other windows (letter case counts), names no grant holds.
        {"main", "https://kavet.localhost:1430/", call("plugin:log|echo"), refused("Command plugin:log|echo not allowed by ACL")},
        {"main", PLATFORM, call("plugin:log|echo"), refused("Command plugin:log|echo not allowed by ACL")},
        {"main", "https://kavet.attacker.example/", call("plugin:log|echo"), refused("Command plugin:log|echo not allowed by ACL")},
        {"Main", START, call("plugin:log|echo"), refused("Command plugin:log|echo not allowed by ACL")},
        {"main", START, call("plugin:log|other"), refused("Command plugin:log|other not allowed by ACL")},
        {"main", START, call("plugin:log|echo|x"), refused("Command plugin:log|echo|x not allowed by ACL")},
        {"main", START, call("plugin:log"), refused("Command plugin:log not allowed by ACL")},
        // Routing after the gate.
        {"main", START, call("plugin:log|nope"), refused("Command nope not found")},
        {"main", START, call("plugin:opener|open_url"), refused("plugin opener not found")},
        {"main", START, call("plugin:window|nothing"), refused("Command nothing not found")},
        // The application's own commands are not gated.
        {"main", START, call("get_platform_url"), std::pair{true, url}},
        {"main", PLATFORM, call("get_platform_url"), std::pair{true, url}},
        {"Main", "https://app.kavet.example/device/screen/customer/index", call("get_platform_url"), std::pair{true, url}},
        {"main", PLATFORM, call("get_platform_urls"), refused("Command get_platform_urls not found")},
    });
}

TEST_F(Bridge, CallsWithoutAValidKeyAreDroppedWithoutAnAnswer) {
    start(false);
    check({
        {"main", START, R"({"cmd":"get_platform_url","key":"wrong"})", std::nullopt},
        {"main", START, R"({"cmd":"plugin:log|echo"})", std::nullopt},
        {"main", START, R"({"cmd":"get_platform_url","key":null})", std::nullopt},
        // Malformed messages carry no key that could be checked.
        {"main", START, "not json", std::nullopt},
        {"main", START, R"(["get_platform_url"])", std::nullopt},
        {"main", START, R"({"key":")" + key_ + R"("})", std::nullopt},
        {"main", START, R"({"cmd":7,"key":")" + key_ + R"("})", std::nullopt},
    });
}

TEST_F(Bridge, ABackendServingTheAssetsAtTheHttpFormMakesOnlyThatHostLocal) {
    start(false);
    app_->backend().set_local_assets(LocalAssetForm::HttpHost);
    const auto echoed = std::pair{true, std::string(R"({"args":{"a":1},"grants":1})")};
    check({
        {"main", "https://kavet.localhost:1430/", call("plugin:log|echo"), echoed},
        {"main", "http://kavet.localhost/index.html", call("plugin:log|echo"), echoed},
        {"main", START, call("plugin:log|echo"), refused("Command plugin:log|echo not allowed by ACL")},
        {"main", "https://kavet.lookalike.localhost/", call("plugin:log|echo"), refused("Command plugin:log|echo not allowed by ACL")},
    });
}

// A value nested `depth` arrays deep around `inner`.
std::string nested(size_t depth, std::string_view inner = "1") {
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST_F(Bridge, HostileCallsAreRefusedBeforeTheyAreParsedAndThePageScriptsOwnAreAnswered) {
    start(false);
    // As the page script writes a call: the key first.
    const auto keyed = [&](std::string cmd, std::string args) {
        return R"({"key":")" + key_ + R"(","cmd":")" + cmd + R"(","args":)" + args + "}";
    };
    const std::string too_deep = "the call's arguments are nested more than 64 levels deep";
    const std::string huge(MAX_BRIDGE_MESSAGE_BYTES, ' ');
    const std::string huge_call = keyed("plugin:log|echo", R"({"a":")" + huge + R"("})");
    const std::string surrogate_call = keyed("get_platform_url", R"({"t":"\udc00"})");
    check({
        // Within the bounds: 62 levels of arguments inside the call's own object and its args object.
        {"main", START, keyed("plugin:log|echo", R"({"a":)" + nested(62) + "}"),
         std::pair{true, R"({"args":{"a":)" + nested(62) + R"(},"grants":1})"}},
        {"main", START, keyed("plugin:log|echo", R"({"a":)" + nested(63) + "}"), refused(too_deep)},
        // Arguments, an event's payload and a menu's items nested far deeper; from a remote page too.
        {"main", START, keyed("plugin:log|echo", nested(100000)), refused(too_deep)},
        {"main", PLATFORM, keyed("get_platform_url", nested(100000)), refused(too_deep)},
        {"main", START, keyed("plugin:event|emit", R"({"event":"e","payload":)" + nested(100000) + "}"), refused(too_deep)},
        {"main", START, keyed("plugin:menu|new", R"({"kind":"Menu","options":{"items":)" +
                                                     nested(30000, R"({"items":[]})") + "}}"),
         refused(too_deep)},
        // A key nested deep is no call of the page script: dropped, and nothing recurses over it.
        {"main", PLATFORM, R"({"cmd":"get_platform_url","key":)" + nested(75000) + "}", std::nullopt},
        // Too large: answered when the page script sent it, else dropped.
        {"main", START, huge_call,
         refused("the call is too large: " + std::to_string(huge_call.size()) + " bytes, at most " +
                 std::to_string(MAX_BRIDGE_MESSAGE_BYTES))},
        {"main", START, R"({"cmd":"get_platform_url","args":")" + huge + R"("})", std::nullopt},
        // A lone surrogate escape, as JSON.stringify writes one, settles the call with a clear error.
        {"main", PLATFORM, surrogate_call,
         refused("the call holds a lone surrogate escape at byte " + std::to_string(surrogate_call.find("\\udc00") + 6))},
        {"main", START, R"({"cmd":"get_platform_url","args":{"t":"\udc00"}})", std::nullopt},
        // A number no double holds.
        {"main", START, keyed("plugin:log|echo", R"({"n":1e400})"), refused("the call holds a number out of range")},
        {"main", START, R"({"cmd":"get_platform_url","args":{"n":-1e7854}})", std::nullopt},
        // A paired surrogate is a character like any other.
        {"main", START, keyed("plugin:log|echo", R"({"t":"\ud83d\ude00"})"),
         std::pair{true, R"({"args":{"t":"😀"},"grants":1})"}},
    });
}

TEST_F(Bridge, ALineAboutADroppedCallIsBounded) {
    start(false);
    testing::internal::CaptureStderr();
    check({
        {"main", START, R"({"cmd":"get_platform_url","key":")" + std::string(1 << 20, 'k') + R"("})", std::nullopt},
        {"main", START, R"({"cmd":"get_platform_url","key":)" + nested(65) + "}", std::nullopt},
    });
    const std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_LT(lines.size(), 400u) << lines.substr(0, 400);
    EXPECT_NE(lines.find("dropped a bridge call with a wrong invoke key: \"kkkk"), std::string::npos) << lines;
    EXPECT_NE(lines.find("dropped a bridge call: the call's arguments are nested more than 64"), std::string::npos) << lines;
}

TEST_F(Bridge, GatedApplicationCommandsNeedAGrantToo) {
    start(true);
    check({
        {"main", START, call("get_platform_url"), refused("Command get_platform_url not allowed by ACL")},
        {"main", START, call("plugin:log|echo"), std::pair{true, R"({"args":{"a":1},"grants":1})"}},
    });
}

}  // namespace
}  // namespace kavet::framework
