/*
 * Checks the application settings compiled into the program from the project's config file, then
 * how the settings builder rejects development-server addresses and how the settings generator
 * rejects bad configs. Each compiled-settings test rebuilds the settings through `compiled()` from
 * the compiled-in development address text, so a builder failure shows up in every test. The
 * generator tests run the built `gen_settings` tool as a child process on small configs in a
 * per-process temporary directory and read back its exit status and standard error.
 */
#include "context/settings.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "framework/window_spec.hpp"
#include "support/base64.hpp"
#include "support/build_config.hpp"

namespace kavet::context {
namespace {

// On a builder failure, the EXPECT records it and a default-constructed value is returned, so the
// callers' checks fail one by one instead of dereferencing an empty result.
framework::AppSettings compiled() {
    auto settings = build_app_settings(dev_url_text());
    EXPECT_TRUE(settings);
    return settings ? std::move(*settings) : framework::AppSettings{};
}

TEST(CompiledSettings, IdentityBuildAndBundle) {
    const auto settings = compiled();
    EXPECT_EQ(settings.product_name, "Kavet");
    EXPECT_EQ(settings.version, "1.0.7");
    EXPECT_EQ(settings.identifier, "com.kavet");
    // Both members are optional and must be unset here.
    EXPECT_FALSE(settings.main_binary_name || settings.schema);
    ASSERT_TRUE(settings.build.dev_url);
    EXPECT_EQ(settings.build.dev_url->href(), "http://localhost:1420/");
    EXPECT_EQ(settings.build.dev_url->port(), 1420);
    EXPECT_EQ(settings.build.frontend_kind, framework::BuildConfig::FrontendKind::Folder);
    EXPECT_EQ(settings.build.frontend_dist, "../dist");
    // Vector equality, so the icons must appear in exactly this order.
    EXPECT_EQ(settings.bundle.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                               "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"}));
    EXPECT_FALSE(settings.bundle.webview_fixed_runtime_path);
}

TEST(CompiledSettings, AppAndSecurity) {
    const auto settings = compiled();
    EXPECT_TRUE(settings.app.global_page_api);
    EXPECT_FALSE(settings.app.mac_os_private_api || settings.app.enable_gtk_app_id || settings.app.tray_icon);
    const auto& security = settings.app.security;
    EXPECT_FALSE(security.csp || security.dev_csp || security.freeze_prototype ||
                 security.dangerous_disable_asset_csp_modification || security.asset_protocol_enabled);
    EXPECT_TRUE(security.asset_protocol_scope.empty() && security.headers.empty() && security.capabilities.empty());
    EXPECT_EQ(security.pattern, framework::SecuritySettings::Pattern::Brownfield);
}

TEST(CompiledSettings, OneWindowAsTheReaderReadsItFromTheConfig) {
    const auto settings = compiled();
    ASSERT_EQ(settings.app.windows.size(), 1u);
    // Reads the same config file the settings were generated from, so the compiled window must
    // equal what the runtime reader makes of that JSON.
    std::ifstream in(std::string(KAVET_SOURCE_DIR) + "/config/app.json");
    const auto config = nlohmann::json::parse(in);
    const auto read = framework::read_window_spec(config.at("app").at("windows").at(0));
    ASSERT_TRUE(read);
    EXPECT_EQ(settings.app.windows[0], *read);
    EXPECT_EQ(settings.app.windows[0].label, "main");
    EXPECT_TRUE(settings.app.windows[0].create);
    EXPECT_FALSE(settings.app.windows[0].maximized);
}

TEST(CompiledSettings, OneUpdaterEntryWithTheEndpointAndTheKey) {
    const auto settings = compiled();
    ASSERT_EQ(settings.plugins.size(), 1u);
    ASSERT_EQ(settings.plugins.count("updater"), 1u);
    const auto& entry = settings.plugins.at("updater");
    ASSERT_TRUE(entry.is_object());
    std::vector<std::string> keys;
    // A default nlohmann object keeps its keys sorted, so this list holds exactly the entry's keys
    // and proves there are no others.
    for (const auto& [key, value] : entry.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey"}));

    ASSERT_TRUE(entry["endpoints"].is_array());
    ASSERT_EQ(entry["endpoints"].size(), 1u);
    const std::string endpoint = entry["endpoints"][0].get<std::string>();
    // The host comes from the build configuration; only the scheme and path are fixed here.
    EXPECT_EQ(endpoint, "https://" + std::string(build_config::UPDATE_HOST) + "/kavet-download/latest-desktop.json");
    auto url = support::Url::parse(endpoint);
    ASSERT_TRUE(url) << endpoint;
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_EQ(url->path(), "/kavet-download/latest-desktop.json");
    EXPECT_FALSE(url->query() || url->fragment());

    const std::string pubkey = entry["pubkey"].get<std::string>();
    EXPECT_EQ(pubkey, build_config::UPDATE_PUBKEY);
    // The exact encoded length of the key text; any other length means a different key format.
    EXPECT_EQ(pubkey.size(), 152u);
    auto key_text = support::base64_decode(pubkey);
    ASSERT_TRUE(key_text) << key_text.error().message();
    // A minisign public-key text: a comment line, then the key itself.
    const std::string text(key_text->begin(), key_text->end());
    EXPECT_EQ(text.rfind("untrusted comment: ", 0), 0u) << text;
    // Two newlines: one after the comment line and one after the key line.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
}

TEST(BuildAppSettings, TheDevelopmentServerAddressMustBeAnAbsoluteUrl) {
    using E = support::UrlError;
    // Each address is paired with the error it must give; `nullopt` means it must be accepted.
    const std::vector<std::pair<std::string, std::optional<E>>> cases = {
        {"127.0.0.1:1420", E::RelativeUrlWithoutBase},
        {"/index.html", E::RelativeUrlWithoutBase},
        {"", E::RelativeUrlWithoutBase},
        {"http://localhost:65536/", E::InvalidPort},
        {"localhost:1420", std::nullopt},  // parses: the host name is taken as a scheme
        {"http://127.0.0.1:1420/", std::nullopt},
    };
    for (const auto& [text, error] : cases) {
        auto settings = build_app_settings(text);
        if (error) {
            ASSERT_FALSE(settings) << text;
            EXPECT_EQ(settings.error(), *error) << text;
        } else {
            ASSERT_TRUE(settings) << text;
            // Compared with a fresh parse of the same text, so normalisation such as an added
            // trailing slash does not count as a mismatch.
            EXPECT_EQ(settings->build.dev_url->href(), support::Url::parse(text)->href());
        }
    }
}

// Runs the generator on `config`; its exit status and what it said.
std::pair<int, std::string> generate(const std::string& config) {
    // The process id in the name keeps concurrent test processes from sharing a directory.
    const auto dir = std::filesystem::temp_directory_path() / ("kavet-gen-settings-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "app.json") << config;
    const std::string command = std::string(KAVET_BINARY_DIR) + "/tools/gen_settings " + (dir / "app.json").string() +
                                " " + (dir / "out.cpp").string() + " 2>" + (dir / "err").string();
    const int status = std::system(command.c_str());
    std::ifstream err(dir / "err");
    std::string said((std::istreambuf_iterator<char>(err)), {});
    const bool output_left = std::filesystem::exists(dir / "out.cpp");
    std::filesystem::remove_all(dir);
    // A failing run must not leave a partial output file; the marker lets the caller detect one.
    if (status != 0 && output_left) said += " (output left behind)";
    // `std::system` returns a wait status; -1 stands for any end other than a normal exit, such as
    // a signal.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, said};
}

TEST(GenSettings, ABadConfigFailsTheBuildWithAMessage) {
    const std::string base = R"("identifier": "com.kavet", "build": {"devUrl": "http://localhost:1420/"})";
    // The base config alone must succeed, so each failure below comes from its extra member.
    ASSERT_EQ(generate("{" + base + "}").first, 0);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"("app": {"windows": [{"width": "wide"}]})",
         "app.windows[0]: invalid type: string \"wide\", expected f64 for key `width`"},
        {R"("app": {"windowz": []})", "app: unknown key \"windowz\""},
        {R"("plugins": {"updater": {"pubkey": "{{SECRET}}"}})", "plugins: unknown placeholder in \"{{SECRET}}\""},
        {R"("bundle": {"icons": [1]})", "bundle.icons: expected a text"},
    };
    for (const auto& [extra, message] : cases) {
        // The extra text is added as further top-level members after the base.
        const auto [status, said] = generate("{" + base + ", " + extra + "}");
        EXPECT_EQ(status, 1) << extra;
        // A substring match: the message may carry more text around it.
        EXPECT_NE(said.find(message), std::string::npos) << said;
        EXPECT_EQ(said.find("output left behind"), std::string::npos);
    }
}

}  // namespace
}  // namespace kavet::context
