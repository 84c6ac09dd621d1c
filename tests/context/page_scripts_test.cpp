// The embedded page-side API scripts: the four source files in injection order, byte for byte, and
// their behaviour in a page (page_scripts_check.js, run by Node.js on the embedded texts).
#include "context/page_scripts.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace kavet::context {
namespace {

namespace fs = std::filesystem;

std::string source(const std::string& name) {
    // Binary mode keeps line endings as stored, so the comparison is byte for byte.
    std::ifstream in(fs::path(KAVET_SOURCE_DIR) / "src/framework/scripts" / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PageScripts, AreTheFourScriptsInInjectionOrder) {
    const auto scripts = page_api_scripts();
    ASSERT_EQ(scripts.size(), 4u);
    // The expected injection order.
    const char* names[] = {"core.js", "log.js", "opener.js", "updater.js"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_FALSE(scripts[i].empty()) << names[i];
        EXPECT_EQ(scripts[i], source(names[i])) << names[i];
    }
}

TEST(PageScripts, DefineThePageObjectAndCallTheBridgeWithFullCommandNames) {
    const fs::path dir = fs::temp_directory_path() / ("page_scripts_test_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // Each script is written to a numbered file and passed in order, so the checker loads them in
    // injection order.
    std::string command = "node '" + std::string(KAVET_SOURCE_DIR) + "/tests/context/page_scripts_check.js'";
    const auto scripts = page_api_scripts();
    for (size_t i = 0; i < scripts.size(); ++i) {
        const fs::path file = dir / (std::to_string(i) + ".js");
        std::ofstream(file, std::ios::binary) << scripts[i];
        command += " '" + file.string() + "'";
    }
    // Both stdout and stderr go to one file, so a failure prints the checker's whole output.
    const int status = std::system((command + " > '" + (dir / "out").string() + "' 2>&1").c_str());
    std::ifstream in(dir / "out");
    const std::string output{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The folder is removed before the assertions, so a failing check does not leave it behind.
    fs::remove_all(dir);
    EXPECT_EQ(status, 0) << output;
    // A zero exit is not enough; the checker must print exactly "ok" and a newline.
    EXPECT_EQ(output, "ok\n");
}

}  // namespace
}  // namespace kavet::context
