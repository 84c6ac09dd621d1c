/*
 * Tests `read_window_spec`, which turns a JSON value into either a `WindowSpec` or an error
 * message. Successful reads go through `read_ok`, and the whole result is compared with
 * `WindowSpec` equality against a default spec that has only the expected members changed. A key
 * that lands in the wrong member, or that changes a second one, therefore fails. Failing reads are
 * checked by their exact message text, which names the value found, what was expected and the key.
 */
#include "framework/window_spec.hpp"

#include <fstream>
#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kavet::framework {
namespace {

using nlohmann::json;

// On a failed read this records a test failure showing the input and the error. It then returns
// the default spec instead of dereferencing the empty result, so the caller's comparison still
// runs and also fails whenever a non-default spec was expected.
WindowSpec read_ok(const json& value) {
    auto spec = read_window_spec(value);
    EXPECT_TRUE(spec) << value.dump() << ": " << spec.error();
    return spec ? *spec : WindowSpec{};
}

// Pins every default a maintainer could change without noticing; `devtools` and `theme` start
// absent rather than false or a set value.
TEST(ReadWindowSpec, AnEmptyObjectGivesTheDefaults) {
    const WindowSpec spec = read_ok(json::object());
    EXPECT_EQ(spec, WindowSpec{});
    EXPECT_EQ(spec.label, "main");
    EXPECT_TRUE(spec.create);
    EXPECT_EQ(spec.url, (WindowUrl{WindowUrl::Kind::App, "index.html"}));
    EXPECT_EQ(spec.width, 800.0);
    EXPECT_EQ(spec.height, 600.0);
    EXPECT_FALSE(spec.min_width || spec.min_height || spec.max_width || spec.max_height || spec.x || spec.y);
    // Only the length of the default title is checked here, not its text.
    EXPECT_EQ(std::string(spec.title).size(), 9u);
    EXPECT_TRUE(spec.drag_drop_enabled && spec.resizable && spec.maximizable && spec.minimizable && spec.closable);
    EXPECT_TRUE(spec.focus && spec.focusable && spec.visible && spec.decorations && spec.shadow);
    EXPECT_TRUE(spec.allow_link_preview);
    EXPECT_FALSE(spec.center || spec.fullscreen || spec.transparent || spec.maximized || spec.always_on_top);
    EXPECT_FALSE(spec.zoom_hotkeys_enabled || spec.use_https_scheme || spec.incognito || spec.javascript_disabled);
    EXPECT_EQ(spec.title_bar_style, TitleBarStyle::Visible);
    EXPECT_FALSE(spec.devtools.has_value());
    EXPECT_FALSE(spec.theme.has_value());
}

// One row per key: a value other than the default, and the member it must land in.
struct KeyCase {
    // The camelCase key as it appears in the JSON.
    const char* key;
    // A value that differs from the default, written as it would appear in the configuration.
    json value;
    // Applied to a default spec, this gives the complete spec that the one-key object must
    // produce.
    std::function<void(WindowSpec&)> expect;
};

TEST(ReadWindowSpec, EveryKeyLandsInItsOwnMember) {
    // Some rows show how a value is normalised rather than copied. Integer 10 becomes 10.0, and
    // the proxy URL gains a trailing slash. "#102030" becomes channels 0x10, 0x20, 0x30 with alpha
    // 255. `true` for `preventOverflow` becomes enabled with no margin, and `windowEffects` fills
    // its unnamed members with nullopt.
    const std::vector<KeyCase> cases = {
        {"label", "second", [](WindowSpec& s) { s.label = "second"; }},
        {"create", false, [](WindowSpec& s) { s.create = false; }},
        {"url", "page.html", [](WindowSpec& s) { s.url.value = "page.html"; }},
        {"userAgent", "agent", [](WindowSpec& s) { s.user_agent = "agent"; }},
        {"dragDropEnabled", false, [](WindowSpec& s) { s.drag_drop_enabled = false; }},
        {"center", true, [](WindowSpec& s) { s.center = true; }},
        {"x", 10, [](WindowSpec& s) { s.x = 10.0; }},
        {"y", -20.5, [](WindowSpec& s) { s.y = -20.5; }},
        {"width", 1.5, [](WindowSpec& s) { s.width = 1.5; }},
        {"height", 2, [](WindowSpec& s) { s.height = 2.0; }},
        {"minWidth", 3, [](WindowSpec& s) { s.min_width = 3.0; }},
        {"minHeight", 4, [](WindowSpec& s) { s.min_height = 4.0; }},
        {"maxWidth", 5, [](WindowSpec& s) { s.max_width = 5.0; }},
        {"maxHeight", 6, [](WindowSpec& s) { s.max_height = 6.0; }},
        {"preventOverflow", true, [](WindowSpec& s) { s.prevent_overflow = PreventOverflow{true, std::nullopt}; }},
        {"resizable", false, [](WindowSpec& s) { s.resizable = false; }},
        {"maximizable", false, [](WindowSpec& s) { s.maximizable = false; }},
        {"minimizable", false, [](WindowSpec& s) { s.minimizable = false; }},
        {"closable", false, [](WindowSpec& s) { s.closable = false; }},
        {"title", "T", [](WindowSpec& s) { s.title = "T"; }},
        {"fullscreen", true, [](WindowSpec& s) { s.fullscreen = true; }},
        {"focus", false, [](WindowSpec& s) { s.focus = false; }},
        {"focusable", false, [](WindowSpec& s) { s.focusable = false; }},
        {"transparent", true, [](WindowSpec& s) { s.transparent = true; }},
        {"maximized", true, [](WindowSpec& s) { s.maximized = true; }},
        {"visible", false, [](WindowSpec& s) { s.visible = false; }},
        {"decorations", false, [](WindowSpec& s) { s.decorations = false; }},
        {"alwaysOnBottom", true, [](WindowSpec& s) { s.always_on_bottom = true; }},
        {"alwaysOnTop", true, [](WindowSpec& s) { s.always_on_top = true; }},
        {"visibleOnAllWorkspaces", true, [](WindowSpec& s) { s.visible_on_all_workspaces = true; }},
        {"contentProtected", true, [](WindowSpec& s) { s.content_protected = true; }},
        {"skipTaskbar", true, [](WindowSpec& s) { s.skip_taskbar = true; }},
        {"windowClassname", "cls", [](WindowSpec& s) { s.window_classname = "cls"; }},
        {"theme", "dark", [](WindowSpec& s) { s.theme = Theme::Dark; }},
        {"titleBarStyle", "overlay", [](WindowSpec& s) { s.title_bar_style = TitleBarStyle::Overlay; }},
        {"trafficLightPosition", {{"x", 1}, {"y", 2.5}}, [](WindowSpec& s) { s.traffic_light_position = {{1.0, 2.5}}; }},
        {"hiddenTitle", true, [](WindowSpec& s) { s.hidden_title = true; }},
        {"acceptFirstMouse", true, [](WindowSpec& s) { s.accept_first_mouse = true; }},
        {"tabbingIdentifier", "tab", [](WindowSpec& s) { s.tabbing_identifier = "tab"; }},
        {"additionalBrowserArgs", "--a", [](WindowSpec& s) { s.additional_browser_args = "--a"; }},
        {"shadow", false, [](WindowSpec& s) { s.shadow = false; }},
        {"windowEffects", {{"effects", {"mica"}}, {"radius", 3}},
         [](WindowSpec& s) { s.window_effects = WindowEffects{{"mica"}, std::nullopt, 3.0, std::nullopt}; }},
        {"incognito", true, [](WindowSpec& s) { s.incognito = true; }},
        {"parent", "main", [](WindowSpec& s) { s.parent = "main"; }},
        {"proxyUrl", "http://127.0.0.1:3128", [](WindowSpec& s) { s.proxy_url = "http://127.0.0.1:3128/"; }},
        {"zoomHotkeysEnabled", true, [](WindowSpec& s) { s.zoom_hotkeys_enabled = true; }},
        {"browserExtensionsEnabled", true, [](WindowSpec& s) { s.browser_extensions_enabled = true; }},
        {"useHttpsScheme", true, [](WindowSpec& s) { s.use_https_scheme = true; }},
        {"devtools", false, [](WindowSpec& s) { s.devtools = false; }},
        {"backgroundColor", "#102030", [](WindowSpec& s) { s.background_color = Color{0x10, 0x20, 0x30, 255}; }},
        {"backgroundThrottling", "suspend", [](WindowSpec& s) { s.background_throttling = BackgroundThrottling::Suspend; }},
        {"javascriptDisabled", true, [](WindowSpec& s) { s.javascript_disabled = true; }},
        {"allowLinkPreview", false, [](WindowSpec& s) { s.allow_link_preview = false; }},
        {"disableInputAccessoryView", true, [](WindowSpec& s) { s.disable_input_accessory_view = true; }},
    };
    // Fixes the row count at 54, so adding or dropping a row must also change this number.
    EXPECT_EQ(cases.size(), 54u);
    for (const auto& c : cases) {
        WindowSpec expected;
        c.expect(expected);
        // Rejects a row whose change leaves the default in place, since such a row would pass even
        // if the key were ignored.
        EXPECT_NE(expected, WindowSpec{}) << c.key;
        // `json{{key, value}}` builds an object with exactly one member, so any other difference
        // from the default comes from this key.
        EXPECT_EQ(read_ok(json{{c.key, c.value}}), expected) << c.key;
    }
}

// Reads the real configuration under `KAVET_SOURCE_DIR`; `json::parse` throws on a missing or
// malformed file, which fails the test.
TEST(ReadWindowSpec, TheConfiguredMainWindowDiffersInExactlySixKeys) {
    std::ifstream in(std::string(KAVET_SOURCE_DIR) + "/config/app.json");
    const json config = json::parse(in);
    const json& windows = config.at("app").at("windows");
    ASSERT_EQ(windows.size(), 1u);
    // Six keys in the object must match the six members set below; the rest must stay at their
    // defaults.
    EXPECT_EQ(windows[0].size(), 6u);
    WindowSpec expected;
    expected.title = "Kavet";
    expected.width = 1024.0;
    expected.height = 768.0;
    expected.min_width = 800.0;
    expected.min_height = 600.0;
    expected.devtools = false;
    EXPECT_EQ(read_ok(windows[0]), expected);
}

// Text with a scheme becomes External and is normalised: scheme and host are lowercased, and an
// empty path gains "/". Any other text is App and is kept verbatim, including the empty string, a
// leading slash, a query and a fragment.
TEST(ReadWindowSpec, PageAddresses) {
    using K = WindowUrl::Kind;
    const std::vector<std::pair<std::string, WindowUrl>> cases = {
        {"index.html", {K::App, "index.html"}},
        {"/index.html", {K::App, "/index.html"}},
        {"sub/page.html?x=1#top", {K::App, "sub/page.html?x=1#top"}},
        {"", {K::App, ""}},
        {"127.0.0.1:1420", {K::App, "127.0.0.1:1420"}},  // no scheme: a path
        {"https://example.com", {K::External, "https://example.com/"}},
        {"HTTP://Example.COM/a", {K::External, "http://example.com/a"}},
        {"kavet://localhost/index.html", {K::External, "kavet://localhost/index.html"}},
        {"about:blank", {K::External, "about:blank"}},
        {"localhost:1420", {K::External, "localhost:1420"}},  // the host name is taken as a scheme
    };
    // Each case wraps the text as the only key, `url`, and compares just the resulting url member.
    for (const auto& [text, url] : cases) EXPECT_EQ(read_ok(json{{"url", text}}).url, url) << text;
}

// Theme matching ignores case. An unrecognised word such as "blue" gives Light, and null leaves
// the theme absent. An unrecognised title bar style gives Visible, but null there is an error, as
// the error test shows.
TEST(ReadWindowSpec, ThemeAndTitleBarStyleInAnyCase) {
    const std::vector<std::pair<json, std::optional<Theme>>> themes = {
        {"dark", Theme::Dark}, {"DARK", Theme::Dark}, {"Dark", Theme::Dark},
        {"light", Theme::Light}, {"blue", Theme::Light}, {nullptr, std::nullopt}};
    for (const auto& [text, theme] : themes) EXPECT_EQ(read_ok(json{{"theme", text}}).theme, theme) << text;
    const std::vector<std::pair<json, TitleBarStyle>> styles = {
        {"Overlay", TitleBarStyle::Overlay}, {"TRANSPARENT", TitleBarStyle::Transparent},
        {"visible", TitleBarStyle::Visible}, {"other", TitleBarStyle::Visible}};
    for (const auto& [text, style] : styles)
        EXPECT_EQ(read_ok(json{{"titleBarStyle", text}}).title_bar_style, style) << text;
}

TEST(ReadWindowSpec, ColoursMarginsAndAbsentValues) {
    // Eight hex digits carry alpha: 0x80 is 128.
    EXPECT_EQ(read_ok(json{{"backgroundColor", "#ff000080"}}).background_color, (Color{255, 0, 0, 128}));
    // The three-digit form doubles each digit (a to aa), mixed case is accepted, and alpha
    // defaults to 255.
    EXPECT_EQ(read_ok(json{{"backgroundColor", "#aBc"}}).background_color, (Color{0xaa, 0xbb, 0xcc, 255}));
    // An array of three channels also gets alpha 255; a fourth element would supply alpha.
    EXPECT_EQ(read_ok(json{{"backgroundColor", {1, 2, 3}}}).background_color, (Color{1, 2, 3, 255}));
    EXPECT_EQ(read_ok(json{{"backgroundColor", {{"red", 1}, {"green", 2}, {"blue", 3}, {"alpha", 4}}}}).background_color,
              (Color{1, 2, 3, 4}));
    // A margin map enables overflow prevention and keeps width and height as the pair 10.0, 20.0.
    EXPECT_EQ(read_ok(json{{"preventOverflow", {{"width", 10}, {"height", 20}}}}).prevent_overflow,
              (PreventOverflow{true, std::pair{10.0, 20.0}}));
    EXPECT_EQ(read_ok(json{{"preventOverflow", false}}).prevent_overflow, (PreventOverflow{false, std::nullopt}));
    // null leaves an optional key absent; unknown keys and other spellings are ignored.
    EXPECT_EQ(read_ok(json{{"minWidth", nullptr}, {"devtools", nullptr}, {"Width", 5}, {"min-width", 5}}),
              WindowSpec{});
}

// Each message has the form "invalid type: <found>, expected <wanted>", followed by " for key
// `k`". A top-level value that is not an object has no key suffix. Numbers, booleans and strings
// are quoted, while null, sequence and map appear as bare words.
TEST(ReadWindowSpec, ErrorsNameTheValueTheExpectationAndTheKey) {
    const std::vector<std::pair<json, std::string>> cases = {
        {"x", "invalid type: string \"x\", expected a map"},
        {{{"center", "x"}}, "invalid type: string \"x\", expected a boolean for key `center`"},
        {{{"devtools", 1.5}}, "invalid type: floating point `1.5`, expected a boolean for key `devtools`"},
        {{{"width", "800"}}, "invalid type: string \"800\", expected f64 for key `width`"},
        {{{"width", nullptr}}, "invalid type: null, expected f64 for key `width`"},
        {{{"x", true}}, "invalid type: boolean `true`, expected f64 for key `x`"},
        {{{"title", 5}}, "invalid type: integer `5`, expected a string for key `title`"},
        {{{"label", json::array()}}, "invalid type: sequence, expected a string for key `label`"},
        {{{"url", json::object()}}, "invalid type: map, expected a string for key `url`"},
        {{{"titleBarStyle", nullptr}}, "invalid type: null, expected a string for key `titleBarStyle`"},
        {{{"backgroundThrottling", "fast"}},
         "unknown variant `fast`, expected one of `disabled`, `suspend`, `throttle` for key `backgroundThrottling`"},
        {{{"trafficLightPosition", {{"x", 1}}}}, "missing field `y` for key `trafficLightPosition`"},
        {{{"preventOverflow", 3}}, "invalid type: integer `3`, expected a boolean or a map for key `preventOverflow`"},
        {{{"backgroundColor", {1, 2}}}, "invalid length 2, expected 3 or 4 channels for key `backgroundColor`"},
        {{{"backgroundColor", {1, 2, 300}}}, "invalid value: integer `300`, expected u8 for key `backgroundColor`"},
        {{{"backgroundColor", "#12345"}}, "invalid value: string \"#12345\", expected a colour for key `backgroundColor`"},
        {{{"backgroundColor", "#12345g"}}, "invalid value: string \"#12345g\", expected a colour for key `backgroundColor`"},
        {{{"windowEffects", json::object()}}, "missing field `effects` for key `windowEffects`"},
        {{{"proxyUrl", "127.0.0.1:3128"}}, "relative URL without a base: \"127.0.0.1:3128\" for key `proxyUrl`"},
        {{{"title", "\n"}, {"center", "a\"b"}}, "invalid type: string \"a\\\"b\", expected a boolean for key `center`"},
    };
    // Each input must fail, and its message must match exactly.
    for (const auto& [value, message] : cases) {
        auto spec = read_window_spec(value);
        // `ASSERT_FALSE` ends the test on an unexpected success, so `error()` below is read only
        // from a failed result.
        ASSERT_FALSE(spec) << value.dump();
        EXPECT_EQ(spec.error(), message) << value.dump();
    }
}

}  // namespace
}  // namespace kavet::framework
