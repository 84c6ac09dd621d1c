// The updater's settings entry: keys, aliases, defaults, the https rule and the reader's texts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "plugins/updater/settings.hpp"

namespace kavet::plugins::updater {
namespace {

using nlohmann::ordered_json;

// Parses into ordered_json, which keeps the key order of the text; read_updater_settings also
// takes plain nlohmann::json, as the next test shows.
ordered_json entry(std::string_view text) { return ordered_json::parse(text); }

// With only endpoints and pubkey, the windows block is absent, the insecure switch is off,
// install_mode() still reports Passive and installer_args() is empty; href() gives the endpoint
// back as written.
TEST(UpdaterSettings, ReadsTheCompiledInShapeWithDefaults) {
    auto settings = read_updater_settings(
        entry(R"({"endpoints": ["https://app.example/kavet-download/latest-desktop.json"], "pubkey": "a2V5"})"));
    ASSERT_TRUE(settings) << settings.error().message;
    ASSERT_EQ(settings->endpoints.size(), 1u);
    EXPECT_EQ(settings->endpoints[0].href(), "https://app.example/kavet-download/latest-desktop.json");
    EXPECT_EQ(settings->pubkey, "a2V5");
    EXPECT_FALSE(settings->windows);
    EXPECT_FALSE(settings->dangerous_insecure_transport_protocol);
    EXPECT_EQ(settings->install_mode(), InstallMode::Passive);
    EXPECT_TRUE(settings->installer_args().empty());
}

// endpoints may be left out and reads as an empty list, while pubkey is required, as
// missing_pubkey shows.
TEST(UpdaterSettings, ReadsThePlainJsonTypeToo) {
    auto settings = read_updater_settings(nlohmann::json::parse(R"({"pubkey": "k"})"));
    ASSERT_TRUE(settings) << settings.error().message;
    EXPECT_TRUE(settings->endpoints.empty());
}

// One accepted entry and what the reader must make of it: endpoint count, insecure switch, install
// mode and installer arguments.
struct AcceptedCase {
    const char* name;
    const char* json;
    size_t endpoints;
    bool insecure;
    InstallMode mode;
    std::vector<std::string> args;
};

// gtest finds this PrintTo by argument lookup and prints just the case name in failure messages
// instead of the struct's bytes.
void PrintTo(const AcceptedCase& c, std::ostream* os) { *os << c.name; }

class AcceptedSettings : public testing::TestWithParam<AcceptedCase> {};

TEST_P(AcceptedSettings, Reads) {
    const auto& c = GetParam();
    auto settings = read_updater_settings(entry(c.json));
    ASSERT_TRUE(settings) << settings.error().message;
    EXPECT_EQ(settings->endpoints.size(), c.endpoints);
    EXPECT_EQ(settings->dangerous_insecure_transport_protocol, c.insecure);
    EXPECT_EQ(settings->install_mode(), c.mode);
    EXPECT_EQ(settings->installer_args(), c.args);
}

// The accepted table covers both camelCase and hyphenated key spellings, key names matched
// case-sensitively so Endpoints is ignored, the scheme check ignoring case so HTTPS passes,
// unknown keys skipped, and a null windows treated like an absent one. The name lambda turns each
// case's name into its test name, so names must stay unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, AcceptedSettings,
    testing::Values(
        AcceptedCase{"http_with_insecure_switch",
                 R"({"endpoints": ["http://h/x"], "pubkey": "k", "dangerousInsecureTransportProtocol": true})", 1,
                 true, InstallMode::Passive, {}},
        AcceptedCase{"http_with_hyphenated_switch",
                 R"({"endpoints": ["http://h/x"], "pubkey": "k", "dangerous-insecure-transport-protocol": true})",
                 1, true, InstallMode::Passive, {}},
        AcceptedCase{"capitalised_endpoints_key_is_ignored", R"({"Endpoints": ["http://h/x"], "pubkey": "k"})", 0,
                 false, InstallMode::Passive, {}},
        AcceptedCase{"scheme_in_capitals_passes", R"({"endpoints": ["HTTPS://h/x"], "pubkey": "k"})", 1, false,
                 InstallMode::Passive, {}},
        AcceptedCase{"unknown_keys_ignored", R"({"pubkey": "k", "other": 5, "windows": {"x": 1}})", 0, false,
                 InstallMode::Passive, {}},
        AcceptedCase{"windows_without_mode_is_passive", R"({"pubkey": "k", "windows": {"installerArgs": ["/a", "b"]}})",
                 0, false, InstallMode::Passive, {"/a", "b"}},
        AcceptedCase{"install_mode_alias", R"({"pubkey": "k", "windows": {"install-mode": "quiet"}})", 0, false,
                 InstallMode::Quiet, {}},
        AcceptedCase{"basic_ui", R"({"pubkey": "k", "windows": {"installMode": "basicUi"}})", 0, false,
                 InstallMode::BasicUi, {}},
        AcceptedCase{"installer_args_alias", R"({"pubkey": "k", "windows": {"installer-args": ["x"]}})", 0, false,
                 InstallMode::Passive, {"x"}},
        AcceptedCase{"windows_null_is_absent", R"({"pubkey": "k", "windows": null})", 0, false, InstallMode::Passive,
                 {}}),
    [](const auto& info) { return std::string(info.param.name); });

// One refused entry and the exact error message it must give.
struct RefusedCase {
    const char* name;
    const char* json;
    const char* message;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedSettings : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedSettings, FailsWithTheReadersText) {
    const auto& c = GetParam();
    auto settings = read_updater_settings(entry(c.json));
    ASSERT_FALSE(settings);
    EXPECT_EQ(settings.error().message, c.message);
}

// The same message for every http endpoint without the switch set to true, also when only one of
// several endpoints is http.
constexpr const char* INSECURE = "The configured updater endpoint must use a secure protocol like `https`.";

// Install modes are matched case-sensitively, type errors name the value found and the type
// expected, and giving installMode under both spellings counts as one field given twice, reported
// under its camelCase name.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedSettings,
    testing::Values(
        RefusedCase{"missing_pubkey", R"({"endpoints": ["https://h/x"]})", "missing field `pubkey`"},
        RefusedCase{"http_endpoint", R"({"endpoints": ["http://h/x"], "pubkey": "k"})", INSECURE},
        RefusedCase{"http_with_switch_false",
                R"({"endpoints": ["http://h/x"], "pubkey": "k", "dangerousInsecureTransportProtocol": false})",
                INSECURE},
        RefusedCase{"one_https_one_http", R"({"endpoints": ["https://h/x", "http://h/y"], "pubkey": "k"})", INSECURE},
        RefusedCase{"relative_endpoint", R"({"endpoints": ["example.com/x"], "pubkey": "k"})",
                "relative URL without a base: \"example.com/x\""},
        RefusedCase{"unknown_install_mode", R"({"pubkey": "k", "windows": {"installMode": "silent"}})",
                "unknown variant `silent`, expected one of `basicUi`, `quiet`, `passive`"},
        RefusedCase{"mode_is_case_sensitive", R"({"pubkey": "k", "windows": {"installMode": "BasicUi"}})",
                "unknown variant `BasicUi`, expected one of `basicUi`, `quiet`, `passive`"},
        RefusedCase{"pubkey_number", R"({"pubkey": 5})", "invalid type: integer `5`, expected a string"},
        RefusedCase{"pubkey_null", R"({"pubkey": null})", "invalid type: null, expected a string"},
        RefusedCase{"endpoint_number", R"({"endpoints": [5], "pubkey": "k"})",
                "invalid type: integer `5`, expected a string"},
        RefusedCase{"endpoints_text", R"({"endpoints": "https://h/x", "pubkey": "k"})",
                "invalid type: string \"https://h/x\", expected a sequence"},
        RefusedCase{"switch_text", R"({"pubkey": "k", "dangerousInsecureTransportProtocol": "yes"})",
                "invalid type: string \"yes\", expected a boolean"},
        RefusedCase{"args_float", R"({"pubkey": "k", "windows": {"installerArgs": [1.5]}})",
                "invalid type: floating point `1.5`, expected a string"},
        RefusedCase{"windows_list", R"({"pubkey": "k", "windows": []})", "invalid type: sequence, expected a map"},
        RefusedCase{"entry_not_object", R"(true)", "invalid type: boolean `true`, expected a map"},
        RefusedCase{"mode_under_both_spellings",
                R"({"pubkey": "k", "windows": {"installMode": "quiet", "install-mode": "quiet"}})",
                "duplicate field `installMode`"}),
    [](const auto& info) { return std::string(info.param.name); });

// diag().compact() shows a field error wrapped as Error with its message, while the
// insecure-protocol error appears by its name alone.
TEST(UpdaterSettings, ErrorsCarryTheirDiagnosticForm) {
    auto missing = read_updater_settings(entry(R"({})"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().diag().compact(), "Error(\"missing field `pubkey`\")");
    auto insecure = read_updater_settings(entry(R"({"endpoints": ["http://h/"], "pubkey": "k"})"));
    ASSERT_FALSE(insecure);
    EXPECT_EQ(insecure.error().diag().compact(), "InsecureTransportProtocol");
}

}  // namespace
}  // namespace kavet::plugins::updater
