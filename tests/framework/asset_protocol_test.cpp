/*
 * Tests serve_asset, which answers a request path or URI from an AssetSource, and app_page_url.
 * The Files fake holds the start page's three files and records each key it is asked for, so tests
 * can check the body and MIME type as well as the order of the keys tried. Lookups try the exact
 * path, then the path with ".html", then with "/index.html", and end with "/index.html" as the
 * fallback.
 */
#include "framework/asset_protocol.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace kavet::framework {
namespace {

constexpr std::string_view MARKUP = "<!doctype html>\n<html><body>start</body></html>\n";
constexpr std::string_view SCRIPT = "console.log(1);\n";
constexpr std::string_view CHUNK = "export const safeArea = {};\n";
// Key of the module script, reused as a request path in several forms below.
constexpr std::string_view MODULE_PATH = "/assets/index-BX-JFKj6.js";

// The three files of the start page, decoded; remembers every key it was asked for.
class Files : public AssetSource {
public:
    std::map<std::string, std::string, std::less<>> files{
        {"/index.html", std::string(MARKUP)},
        {std::string(MODULE_PATH), std::string(SCRIPT)},
        {"/assets/safe-area.js", std::string(CHUNK)},
    };
    // Mutable because read_asset is const yet must record each key it is asked for.
    mutable std::vector<std::string> asked;

    void on_setup(AppHandle&) override {}
    // An unknown key gives nullopt, and serve_asset moves on to its next candidate.
    std::optional<std::vector<uint8_t>> read_asset(std::string_view key) const override {
        asked.emplace_back(key);
        auto it = files.find(key);
        if (it == files.end()) return std::nullopt;
        return std::vector<uint8_t>(it->second.begin(), it->second.end());
    }
    // Left empty: these tests only go through read_asset.
    std::vector<std::pair<std::string_view, std::span<const uint8_t>>> list_assets() const override { return {}; }
    std::vector<ScriptHash> hashes_for_page(std::string_view) const override { return {}; }
};

// Body bytes as a string, so they can be compared with the text constants.
std::string body(const AssetResponse& response) { return {response.body.begin(), response.body.end()}; }

TEST(AssetProtocol, PathsThatNameNoFileAreAnsweredWithTheMarkup) {
    // Every path ends at the markup, either through the fallback key or, as with "/index%2Ehtml",
    // by decoding to "/index.html"; query and fragment are dropped before lookup.
    for (std::string_view path :
         {"/", "", "/index", "/index.html?x#y", "/index%2Ehtml", "/index%2ehtml", "/assets/", "/assets",
          "/no/such/file.js", "/INDEX.HTML", "/%FF", "/index.html/"}) {
        Files files;
        const AssetResponse response = serve_asset(files, path);
        EXPECT_EQ(body(response), MARKUP) << path;
        EXPECT_EQ(response.mime_type, "text/html") << path;
    }
}

TEST(AssetProtocol, ScriptsAreAnsweredAsJavaScript) {
    // The module is still found with a trailing slash, with scheme and host, with a query and
    // fragment, or with an escaped slash, because the path is stripped and decoded first.
    for (std::string uri : {std::string(MODULE_PATH), std::string(MODULE_PATH) + "/",
                            "kavet://localhost" + std::string(MODULE_PATH), std::string(MODULE_PATH) + "?v=2#top",
                            std::string("/assets%2Findex-BX-JFKj6.js")}) {
        Files files;
        const AssetResponse response = serve_asset(files, uri);
        EXPECT_EQ(body(response), SCRIPT) << uri;
        EXPECT_EQ(response.mime_type, "text/javascript") << uri;
    }
    Files files;
    EXPECT_EQ(body(serve_asset(files, "kavet://localhost/assets/safe-area.js")), CHUNK);
}

// Files has none of the non-root keys, so most cases show the whole sequence down to the fallback;
// "/index" stops after two keys because its ".html" candidate exists.
TEST(AssetProtocol, TriesTheKeysInOrder) {
    const struct {
        std::string_view uri;
        std::vector<std::string> keys;
    } cases[] = {
        {"/", {"/index.html"}},
        {"kavet://localhost", {"/index.html"}},
        {"/index", {"/index", "/index.html"}},
        {"/assets/", {"/assets", "/assets.html", "/assets/index.html", "/index.html"}},
        // One trailing "/" goes; segments are joined by single slashes.
        {"/docs//guide/", {"/docs/guide", "/docs/guide.html", "/docs/guide/index.html", "/index.html"}},
        // Percent escapes are decoded; bytes that are no UTF-8 become U+FFFD.
        {"/a%20b", {"/a b", "/a b.html", "/a b/index.html", "/index.html"}},
        {"/%FF%C3", {"/\uFFFD\uFFFD", "/\uFFFD\uFFFD.html", "/\uFFFD\uFFFD/index.html", "/index.html"}},
        // A "%" without two hex digits stays as it is.
        {"/%zz%4", {"/%zz%4", "/%zz%4.html", "/%zz%4/index.html", "/index.html"}},
    };
    for (const auto& c : cases) {
        Files files;
        serve_asset(files, c.uri);
        EXPECT_EQ(files.asked, c.keys) << c.uri;
    }
}

TEST(AssetProtocol, MarkupIsAnsweredAsValidUtf8) {
    Files files;
    // The expected text keeps the valid sequence and turns the stray \xFF and the cut-off \xE2\x80
    // into one U+FFFD each.
    files.files["/index.html"] = "<!doctype html><h2>Ba\xC5\x9F\xFFl\xE2\x80</h2>";
    EXPECT_EQ(body(serve_asset(files, "/")), "<!doctype html><h2>Ba\xC5\x9F\uFFFDl\uFFFD</h2>");
    // Scripts go out as they are stored.
    files.files[std::string(MODULE_PATH)] = "x\xFF";
    EXPECT_EQ(body(serve_asset(files, MODULE_PATH)), "x\xFF");
}

TEST(AssetProtocol, WithoutTheMarkupNothingIsAnswered) {
    Files files;
    files.files.erase("/index.html");
    // With no markup even the fallback fails, so the body is empty, and the last key asked is the
    // fallback.
    const AssetResponse response = serve_asset(files, "/missing");
    EXPECT_TRUE(response.body.empty());
    EXPECT_EQ(files.asked.back(), "/index.html");
}

TEST(AssetProtocol, AppPageUrlIsUnderTheLocalOrigin) {
    // With or without a leading slash the page gets the same URL.
    EXPECT_EQ(app_page_url("index.html"), "kavet://localhost/index.html");
    EXPECT_EQ(app_page_url("/index.html"), "kavet://localhost/index.html");
}

}  // namespace
}  // namespace kavet::framework
