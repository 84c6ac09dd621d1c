/*
 * Tests the window, webview, app and path facilities end to end through the invoke path. The
 * fixture builds a FakeApp whose permissions let only "main" call each listed command, installs
 * two displays, and places a second window on the right display, so answers about monitors and
 * scale can be compared with LEFT and RIGHT. call() sends a command message with the builder's
 * invoke key as if from the start page in "main", and check() compares each case's expected (ok,
 * answer) pair with the result. Path tests set the environment variables the base folders come
 * from before they call.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <unistd.h>

#include "framework/facilities/facilities.hpp"
#include "framework/fake/fake_app.hpp"
#include "framework/window_ops.hpp"

namespace kavet::framework {
namespace {

using fake::FakeApp;
using nlohmann::json;

// RIGHT begins at x 1920, where LEFT's 1920-pixel width ends, and has scale factor 2.0; each work
// area is 40 pixels shorter than its display.
const DisplayInfo LEFT{"Left", {1920, 1080}, {0, 0}, {{0, 0}, {1920, 1040}}, 1.0};
const DisplayInfo RIGHT{"Right", {2560, 1440}, {1920, 0}, {{1920, 0}, {2560, 1400}}, 2.0};

// An application on the in-memory backend whose window "main" shows the start page and may call every
// command of the four facilities; a second window "customer-screen" stands beside it.
class Facilities : public ::testing::Test {
protected:
    void SetUp() override {
        auto context = fake::test_context();
        // Devtools are off for the configured window; the webview test checks that toggling them
        // then reaches no devtools call.
        context.settings.app.windows[0].devtools = false;
        PermissionGrants grants;
        // Each permission key has the form "plugin:<facility>|<command>", and every name in
        // COMMANDS is granted for every facility, so some grants name commands a facility lacks.
        for (const char* facility : {"window", "webview", "app", "path"})
            for (const char* command : COMMANDS) {
                CommandGrant grant;
                grant.windows.push_back(*WildcardPattern::compile("main"));
                grants.allowed[std::string("plugin:") + facility + "|" + command].push_back(std::move(grant));
            }
        context.permissions = PermissionAuthority(std::move(grants));
        Builder builder;
        // Read before the builder is moved into the app; call() sends it with every message.
        key_ = builder.invoke_key();
        app_.emplace(std::move(context), std::move(builder));
        ASSERT_TRUE(app_->built());
        // Displays are set after the build and before the second window is placed on them.
        app_->backend().set_displays({LEFT, RIGHT});
        ASSERT_TRUE(open_webview_window(app_->handle(), {"customer-screen", "https://example.com/", "Customer", false, true}));
        // x 2000 lies within RIGHT, so the customer screen's monitor is RIGHT and its scale 2.0.
        ASSERT_TRUE(set_window_position(*app_->handle().find_window("customer-screen"), {2000, 100}));
    }

    // The answer of "plugin:<facility>|<command>" from the start page in "main": (ok, value or error text).
    std::pair<bool, json> call(const std::string& name, json args = json::object()) {
        const auto message = json{{"cmd", "plugin:" + name}, {"args", args}, {"key", key_}}.dump();
        std::optional<std::pair<bool, std::string>> answer;
        // Invoked on the main thread with the start page's URL; an empty optional means the
        // backend gave no answer.
        app_->on_main([&] { answer = app_->backend().invoke("main", "kavet://localhost/index.html", message); });
        if (!answer) return {false, "no answer"};
        // Errors come back as JSON too, so failures compare as JSON strings.
        return {answer->first, json::parse(answer->second)};
    }

    struct Case {
        std::string name;
        json args;
        bool ok;
        json answer;
    };
    void check(const std::vector<Case>& cases) {
        for (const auto& c : cases) EXPECT_EQ(call(c.name, c.args), std::pair(c.ok, c.answer)) << c.name << " " << c.args;
    }

    // One list shared by the four facilities, which is how "window|minimize" ends up granted.
    static constexpr const char* COMMANDS[] = {
        "title", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size", "theme",
        "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
        "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "is_always_on_top",
        "current_monitor", "primary_monitor", "available_monitors", "monitor_from_point", "cursor_position",
        "get_all_windows", "close", "maximize", "internal_toggle_maximize", "get_all_webviews",
        "webview_position", "webview_size", "internal_toggle_devtools", "name", "version", "identifier",
        "framework_version", "bundle_type", "resolve_directory", "join", "resolve", "normalize", "dirname",
        "extname", "basename", "is_absolute", "minimize"};
    std::string key_;
    std::optional<FakeApp> app_;
};

// Expected answer for a display: name, position, size, work area and scale factor, with nested
// objects.
json monitor(const DisplayInfo& d) {
    return {{"name", *d.name},
            {"position", {{"x", d.position.x}, {"y", d.position.y}}},
            {"size", {{"width", d.size.width}, {"height", d.size.height}}},
            {"workArea",
             {{"position", {{"x", d.work_area.position.x}, {"y", d.work_area.position.y}}},
              {"size", {{"width", d.work_area.size.width}, {"height", d.work_area.size.height}}}}},
            {"scaleFactor", d.scale_factor}};
}

TEST_F(Facilities, WindowQueriesAnswerForTheCallingOrTheNamedWindow) {
    const json customer = {{"label", "customer-screen"}};
    // Labels are case sensitive, so "Main" is not found; x 1920 is the first column of RIGHT,
    // while x -1 lies outside both displays and answers null.
    check({
        {"window|title", {}, true, "Kavet"},
        {"window|title", customer, true, "Customer"},
        {"window|title", {{"label", "Main"}}, false, "window not found"},
        {"window|title", {{"label", 7}}, false, "invalid argument `label`: expected a text"},
        {"window|scale_factor", customer, true, 2.0},
        {"window|inner_size", {}, true, {{"type", "Physical"}, {"width", 1024}, {"height", 768}, {"scaleFactor", 1.0}}},
        {"window|outer_position", customer, true, {{"type", "Physical"}, {"x", 2000}, {"y", 100}, {"scaleFactor", 2.0}}},
        {"window|theme", {}, true, "light"},
        {"window|is_decorated", {}, true, true},
        {"window|is_maximized", {}, true, false},
        {"window|is_closable", {}, true, true},
        {"window|current_monitor", customer, true, monitor(RIGHT)},
        {"window|primary_monitor", {}, true, monitor(LEFT)},
        {"window|available_monitors", {}, true, json::array({monitor(LEFT), monitor(RIGHT)})},
        {"window|monitor_from_point", {{"x", 1920}, {"y", 5}}, true, monitor(RIGHT)},
        {"window|monitor_from_point", {{"x", -1}, {"y", 5}}, true, nullptr},
        {"window|monitor_from_point", {{"x", "1"}}, false, "invalid argument `x`: expected a number"},
        {"window|cursor_position", {}, false, "the mouse pointer's position is not known"},
        {"window|get_all_windows", {}, true, json::array({"customer-screen", "main"})},
        // Granted here, but no facility command of this name is built: routing refuses it.
        {"window|minimize", {}, false, "Command minimize not found"},
    });
    // The cursor query fails until the backend knows a position, then answers it in physical
    // pixels at scale 1.0.
    app_->backend().set_cursor(PhysicalPosition{5, 6});
    check({{"window|cursor_position", {}, true, {{"type", "Physical"}, {"x", 5}, {"y", 6}, {"scaleFactor", 1.0}}}});
}

TEST_F(Facilities, MaximiseToggleAndClose) {
    // maximize sets the state and each toggle flips it: true, false, true; close with a label
    // closes that window rather than the caller.
    check({
        {"window|maximize", {}, true, nullptr},
        {"window|is_maximized", {}, true, true},
        {"window|internal_toggle_maximize", {}, true, nullptr},
        {"window|is_maximized", {}, true, false},
        {"window|internal_toggle_maximize", {}, true, nullptr},
        {"window|is_maximized", {}, true, true},
        {"window|close", {{"label", "customer-screen"}}, true, nullptr},
    });
    // Drain the queued close before the lookups.
    app_->on_main([] {});
    EXPECT_FALSE(app_->handle().find_window("customer-screen"));
    EXPECT_TRUE(app_->handle().find_window("main"));
}

TEST_F(Facilities, WebviewsFillTheirWindowsAndDevtoolsStayOffWhenTheSettingsSaySo) {
    check({
        {"webview|get_all_webviews", {}, true,
         json::array({{{"label", "customer-screen"}, {"windowLabel", "customer-screen"}},
                      {{"label", "main"}, {"windowLabel", "main"}}})},
        {"webview|webview_position", {}, true, {{"type", "Physical"}, {"x", 0}, {"y", 0}, {"scaleFactor", 1.0}}},
        {"webview|webview_size", {{"label", "main"}}, true,
         {{"type", "Physical"}, {"width", 1024}, {"height", 768}, {"scaleFactor", 1.0}}},
        {"webview|internal_toggle_devtools", {}, true, nullptr},
    });
    // The toggle answered null, yet no devtools call reached the backend because SetUp turned
    // devtools off.
    for (const auto& line : app_->backend().calls()) EXPECT_FALSE(line.starts_with("devtools")) << line;
    // A menu bar above the web view moves it down and takes its height from it.
    app_->on_main([&] {
        // An empty menu is enough to put a menu bar above the web view.
        ASSERT_TRUE(app_->backend().set_menu(app_->handle().find_window("main")->id(), MenuEntry{}, nullptr));
    });
    // The web view moves to y 25, and its height drops from 768 to 743, that is 768 minus 25.
    check({
        {"webview|webview_position", {}, true, {{"type", "Physical"}, {"x", 0}, {"y", 25}, {"scaleFactor", 1.0}}},
        {"webview|webview_size", {}, true, {{"type", "Physical"}, {"width", 1024}, {"height", 743}, {"scaleFactor", 1.0}}},
    });
}

TEST_F(Facilities, AppReportsThePackage) {
    // Name, version and identifier come from the test context.
    check({
        {"app|name", {}, true, "Kavet"},
        {"app|version", {}, true, "1.0.7"},
        {"app|identifier", {}, true, "com.kavet"},
        {"app|framework_version", {}, true, std::string(FRAMEWORK_VERSION)},
        {"app|bundle_type", {}, true, nullptr},  // no installer build has marked this program
    });
}

TEST(BundleType, TheStoredCodesAndTheirKinds) {
    // Each three-letter code maps to one installer kind; case matters, and three NUL bytes or an
    // unknown code give no kind.
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"NSS", "nsis"}, {"MSI", "msi"}, {"DEB", "deb"}, {"RPM", "rpm"}, {"APP", "app"},
        {std::string_view("\0\0\0", 3), std::nullopt}, {"nss", std::nullopt}, {"XYZ", std::nullopt},
    };
    for (const auto& [code, kind] : cases) EXPECT_EQ(bundle_type_of(code), kind) << code;
    EXPECT_EQ(bundle_type(), std::nullopt);
}

TEST_F(Facilities, PathArithmeticAndBaseFolders) {
    // Set before check(), so each base folder is built from them; with XDG_CACHE_HOME unset the
    // cache folder falls back to ".cache" under HOME, as the expected answer shows.
    setenv("HOME", "/home/ada", 1);
    setenv("XDG_DATA_HOME", "/home/ada/.local/share", 1);
    setenv("XDG_CONFIG_HOME", "/nonexistent-config", 1);
    unsetenv("XDG_CACHE_HOME");
    // join collapses "b/../c", restarts at an absolute part and gives "." for no parts; normalize
    // keeps a trailing slash after "..", so "/a//b/./c/.." becomes "/a/b/"; basename strips the
    // ext argument with or without its dot.
    check({
        {"path|join", {{"paths", {"a", "b/../c", "d.txt"}}}, true, "a/c/d.txt"},
        {"path|join", {{"paths", {"a", "/etc", "x"}}}, true, "/etc/x"},
        {"path|join", {{"paths", json::array()}}, true, "."},
        {"path|join", {{"paths", {"a", 1}}}, false, "invalid argument `paths`: expected a list of texts"},
        {"path|normalize", {{"path", "/a//b/./c/.."}}, true, "/a/b/"},
        {"path|normalize", {}, false, "missing argument `path`"},
        {"path|dirname", {{"path", "/a/b/c.txt"}}, true, "/a/b"},
        {"path|dirname", {{"path", "c.txt"}}, false, "the path has no parent folder"},
        // A trailing separator names no component: the parent of "a/b/" is "a", as basename takes "b".
        {"path|dirname", {{"path", "a/b/"}}, true, "a"},
        {"path|dirname", {{"path", "/a/b//"}}, true, "/a"},
        {"path|dirname", {{"path", "a/"}}, false, "the path has no parent folder"},
        {"path|extname", {{"path", "/a/b.tar.gz"}}, true, "gz"},
        {"path|extname", {{"path", "/a/b"}}, false, "the path has no extension"},
        {"path|extname", {{"path", "/a/.profile"}}, false, "the path has no extension"},
        {"path|basename", {{"path", "/a/b/c.txt"}}, true, "c.txt"},
        {"path|basename", {{"path", "/a/b/c.txt"}, {"ext", ".txt"}}, true, "c"},
        {"path|basename", {{"path", "/a/b/c.txt"}, {"ext", "txt"}}, true, "c"},
        {"path|basename", {{"path", "/a/b/"}}, true, "b"},
        {"path|basename", {{"path", "/"}}, false, "the path has no last component"},
        {"path|is_absolute", {{"path", "/a"}}, true, true},
        {"path|is_absolute", {{"path", "a/b"}}, true, false},
        {"path|resolve_directory", {{"directory", 21}}, true, "/home/ada"},
        {"path|resolve_directory", {{"directory", 14}, {"path", "db/x.json"}}, true, "/home/ada/.local/share/com.kavet/db/x.json"},
        {"path|resolve_directory", {{"directory", 17}}, true, "/home/ada/.local/share/com.kavet/logs"},
        {"path|resolve_directory", {{"directory", 16}}, true, "/home/ada/.cache/com.kavet"},
        {"path|resolve_directory", {{"directory", 13}}, true, "/nonexistent-config/com.kavet"},
        {"path|resolve_directory", {{"directory", 7}}, true, "/home/ada/Downloads"},
        {"path|resolve_directory", {{"directory", 99}}, false, "unknown path"},
        // Numbers out of range are unknown too, not taken modulo 2^32 (2^32 + 2 is not the cache folder).
        {"path|resolve_directory", {{"directory", 4294967298}}, false, "unknown path"},
        {"path|resolve_directory", {{"directory", -4294967294}}, false, "unknown path"},
        {"path|resolve_directory", {{"directory", -1}}, false, "unknown path"},
        {"path|resolve_directory", {{"directory", "AppData"}}, false,
         "invalid argument `directory`: expected a base folder's number"},
    });
    // resolve builds on the current directory: "x", "..", "y" leave the current directory followed
    // by "y".
    auto resolved = call("path|resolve", {{"paths", {"x", "..", "y"}}});
    EXPECT_TRUE(resolved.first);
    EXPECT_EQ(resolved.second, (std::filesystem::current_path() / "y").string());
}

TEST_F(Facilities, FoldersWhoseNamesAreNotUtf8AreAnsweredRepaired) {
    // The system's texts are repaired in every answer, as everywhere: U+FFFD for each bad byte.
    setenv("HOME", "/home/ad\xff", 1);
    unsetenv("XDG_CACHE_HOME");
    const std::filesystem::path before = std::filesystem::current_path();
    // The new working directory ends in a byte that is not UTF-8; the process id keeps parallel
    // runs apart.
    const std::filesystem::path odd = std::filesystem::temp_directory_path() / ("kavet-cwd-" + std::to_string(getpid()) + "-\xfe");
    std::filesystem::create_directories(odd);
    std::filesystem::current_path(odd);
    check({
        {"path|resolve_directory", {{"directory", 21}}, true, "/home/ad\xef\xbf\xbd"},
        {"path|resolve_directory", {{"directory", 2}}, true, "/home/ad\xef\xbf\xbd/.cache"},
        {"path|resolve", {{"paths", {"x"}}}, true, odd.string().substr(0, odd.string().size() - 1) + "\xef\xbf\xbd/x"},
    });
    // Restore the working directory before removing the temporary one, so later tests start where
    // they expect.
    std::filesystem::current_path(before);
    std::filesystem::remove(odd);
}

}  // namespace
}  // namespace kavet::framework
