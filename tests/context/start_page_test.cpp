// The start page's module script as the table stores it, run by Node.js in a stand-in page
// (start_page_check.mjs): the safe-area step, the navigation step and their failure paths.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "context/asset_table.hpp"
#include "fallback_url.hpp"
#include "support/build_config.hpp"

namespace kavet::context {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view DESKTOP = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)";
constexpr std::string_view IPAD = "Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X) AppleWebKit/605.1.15";
constexpr std::string_view ANDROID = "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36";

using fixtures::fallback_url;

// Each test gets a fresh directory named by process id, which is removed before and after use.
// `package.json` declares ES modules, so Node loads the stored script's `import` statements.
class StartPage : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("start_page_test_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "assets");
        std::ofstream(dir_ / "package.json") << R"({"type": "module"})";
        // Only the entry script is stored by default; tests that want the safe-area helper chunk
        // store it themselves.
        store("/assets/index-BX-JFKj6.js");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Writes a file of the table where the module script's relative import finds it.
    void store(std::string_view key) {
        // Keys start with '/', so `substr(1)` turns them into paths relative to the test
        // directory.
        const auto bytes = AssetTable(ASSET_TABLE_DATA).read_asset(key);
        ASSERT_TRUE(bytes) << key;
        std::ofstream(dir_ / key.substr(1), std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()),
                                                                    static_cast<std::streamsize>(bytes->size()));
    }

    // Runs the check script with the stored entry script and the scenario as JSON arguments, and
    // parses what it prints.
    json run(const json& scenario) {
        const std::string command = "node '" + std::string(KAVET_SOURCE_DIR) + "/tests/context/start_page_check.mjs' '" +
                                    (dir_ / "assets/index-BX-JFKj6.js").string() + "' '" + scenario.dump() + "'";
        std::string output;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[4096];
            for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
            // A nonzero exit of Node fails the test and shows what it printed.
            EXPECT_EQ(::pclose(pipe), 0) << output;
        }
        // With exceptions disabled, unparsable output becomes a discarded value, so the caller's
        // checks fail instead of throwing.
        return json::parse(output, nullptr, false);
    }

    fs::path dir_;
};

TEST_F(StartPage, ReplacesItselfWithTheAnsweredAddressUnchanged) {
    const json result = run({{"userAgent", DESKTOP}, {"bridge", "answer"}, {"answer", "https://p.test/x?d=1#y"}});
    // Exactly one bridge call, with an empty argument object.
    EXPECT_EQ(result["calls"], json::parse(R"([["get_platform_url", {}, null]])"));
    EXPECT_EQ(result["replaced"], json::array({"https://p.test/x?d=1#y"}));
    // No safe-area work on a desktop: the helper chunk is not stored here, and nothing asked for it.
    EXPECT_EQ(result["errors"], json::array());
    EXPECT_EQ(result["style"], json::array());
}

TEST_F(StartPage, FailedCallsEndAtTheFallbackAddressAfterOneConsoleLine) {
    // A refused command, no bridge at all, and an answer that is not an address.
    const json scenarios[] = {
        {{"userAgent", DESKTOP}, {"bridge", "refuse"}},
        {{"userAgent", DESKTOP}, {"bridge", "none"}},
        {{"userAgent", DESKTOP}, {"bridge", "answer"}, {"answer", "no address"}, {"refuseFirstAddress", true}},
    };
    for (const json& scenario : scenarios) {
        const json result = run(scenario);
        ASSERT_EQ(result["errors"].size(), 1u) << scenario;
        EXPECT_EQ(result["errors"][0][0], "Failed to get platform URL:") << scenario;
        // Each scenario must navigate to the same fallback address.
        EXPECT_EQ(result["replaced"], json::array({fallback_url()})) << scenario;
        // The error itself is the console line's second argument.
        if (scenario["bridge"] == "refuse") {
            EXPECT_EQ(result["errors"][0][1], "Command get_platform_url not found");
        }
    }
}

TEST_F(StartPage, MobileAgentsSetTheFourInsets) {
    store("/assets/safe-area.js");
    for (std::string_view agent : {IPAD, ANDROID, std::string_view("Mozilla/5.0 (iPhone; CPU iPhone OS 17_0)")}) {
        const json result = run({{"userAgent", agent}, {"bridge", "answer"}, {"answer", "https://p.test/main?d=1"}});
        // All four insets are set, in this order, to "0px".
        EXPECT_EQ(result["style"], json::parse(R"([["--safe-area-inset-top", "0px"], ["--safe-area-inset-bottom", "0px"],
                                                   ["--safe-area-inset-left", "0px"], ["--safe-area-inset-right", "0px"]])"))
            << agent;
        EXPECT_EQ(result["errors"], json::array()) << agent;
        EXPECT_EQ(result["replaced"], json::array({"https://p.test/main?d=1"})) << agent;
    }
    // The words are tested case-sensitively.
    fs::remove(dir_ / "assets/safe-area.js");
    // A lowercase agent must not start the safe-area step: the helper is gone, so any attempt
    // would log an error.
    const json lower = run({{"userAgent", "mozilla (ipad; android)"}, {"bridge", "answer"}, {"answer", "x"}});
    EXPECT_EQ(lower["errors"], json::array());
}

TEST_F(StartPage, AMissingHelperChunkIsOneConsoleLineAndTheNavigationGoesOn) {
    // A mobile agent starts the safe-area step, but SetUp did not store the helper chunk.
    const json result = run({{"userAgent", ANDROID}, {"bridge", "answer"}, {"answer", "https://p.test/main?d=1"}});
    ASSERT_EQ(result["errors"].size(), 1u);
    EXPECT_EQ(result["errors"][0][0], "Failed to get safe area insets:");
    EXPECT_EQ(result["style"], json::array());
    // The navigation still happens after the helper fails.
    EXPECT_EQ(result["replaced"], json::array({"https://p.test/main?d=1"}));
}

}  // namespace
}  // namespace kavet::context
