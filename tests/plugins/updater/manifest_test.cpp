// The release manifest reader and its RFC 3339 date reader.
#include <gtest/gtest.h>

#include "plugins/updater/manifest.hpp"

namespace kavet::plugins::updater {
namespace {

// A valid top-level url and signature pair that many cases append after their own members.
constexpr const char* TOP = R"("url": "https://h/k.exe", "signature": "c2ln")";

// Only adds the braces, so callers place the commas between members themselves.
std::string manifest(std::string_view members) { return "{" + std::string(members) + "}"; }

struct Accepted {
    const char* name;
    std::string json;
    const char* version;
    const char* linux_url;  // entry_for("linux-x86_64"), or null when there is none
};

// Lets gtest print a row by its name instead of its bytes.
void PrintTo(const Accepted& c, std::ostream* os) { *os << c.name; }

class AcceptedManifests : public testing::TestWithParam<Accepted> {};

// The version is compared in normalised form. The linux-x86_64 lookup falls back to the top-level
// url when there is no platform table, as the leading_v row shows.
TEST_P(AcceptedManifests, Read) {
    const auto& c = GetParam();
    auto read = read_release_manifest(c.json);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->version.to_string(), c.version);
    const auto* entry = read->entry_for("linux-x86_64");
    if (c.linux_url) {
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->url.href(), c.linux_url);
    } else {
        EXPECT_EQ(entry, nullptr);
    }
}

// A platform table whose linux entry carries an extra "size" key and whose windows entry lists its
// keys in the other order.
const std::string PLATFORMS =
    R"("platforms": {"linux-x86_64": {"url": "https://h/l.zip", "signature": "cw==", "size": 5},
                     "windows-x86_64": {"signature": "dw==", "url": "https://h/w.exe"}})";

// Each accepted row tests one rule. One or two leading "v" are dropped, and "name" stands for
// "version". The table entry wins over the top-level url, and a table without our key yields no
// entry. Null members count as absent, and unknown keys are ignored even when repeated. The last
// argument names each instance after its row.
INSTANTIATE_TEST_SUITE_P(
    Table, AcceptedManifests,
    testing::Values(
        Accepted{"leading_v", manifest(R"("version": "v1.0.8", )" + std::string(TOP)), "1.0.8", "https://h/k.exe"},
        Accepted{"two_leading_v", manifest(R"("version": "vv1.0.8", )" + std::string(TOP)), "1.0.8",
                 "https://h/k.exe"},
        Accepted{"name_alias", manifest(R"("name": "1.2.3-rc.1+b5", )" + std::string(TOP)), "1.2.3-rc.1+b5",
                 "https://h/k.exe"},
        Accepted{"platform_table", manifest(R"("version": "2.0.0", )" + PLATFORMS), "2.0.0", "https://h/l.zip"},
        Accepted{"table_wins_over_top_level", manifest(R"("version": "2.0.0", )" + std::string(TOP) + ", " + PLATFORMS),
                 "2.0.0", "https://h/l.zip"},
        Accepted{"table_without_our_key",
                 manifest(R"("version": "2.0.0", "platforms": {"darwin-aarch64": {"url": "https://h/m", "signature": "s"}})"),
                 "2.0.0", nullptr},
        Accepted{"nulls_are_absent",
                 manifest(R"("version": "1.0.8", "notes": null, "pub_date": null, "platforms": null, )" +
                          std::string(TOP)),
                 "1.0.8", "https://h/k.exe"},
        Accepted{"unknown_keys_ignored_even_twice",
                 manifest(R"("x": [1, {"a": 1, "a": 2}], "x": {"deep": {"deeper": {"url": 5}}}, "version": "1.0.8", )" +
                          std::string(TOP)),
                 "1.0.8", "https://h/k.exe"}),
    [](const auto& info) { return std::string(info.param.name); });

// notes and pub_date are kept, and the date is written back in RFC 3339 form. Without a table the
// url and signature form the single entry. The compact diag shows all of it.
TEST(ReleaseManifest, KeepsNotesAndTheDate) {
    auto read = read_release_manifest(
        manifest(R"("version": "1.0.8", "notes": "fixes", "pub_date": "2025-01-31T10:00:00Z", )" + std::string(TOP)));
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->notes, "fixes");
    ASSERT_TRUE(read->pub_date);
    EXPECT_EQ(read->pub_date->to_rfc3339(), "2025-01-31T10:00:00Z");
    EXPECT_EQ(read->single->signature, "c2ln");
    EXPECT_EQ(read->diag().compact(),
              "ReleaseManifest { version: \"1.0.8\", notes: Some(\"fixes\"), pub_date: Some(2025-01-31T10:00:00Z), "
              "single: ReleasePlatformEntry { url: \"https://h/k.exe\", signature: \"c2ln\" } }");
}

struct Refused {
    const char* name;
    std::string json;
    const char* message;
};

void PrintTo(const Refused& c, std::ostream* os) { *os << c.name; }

class RefusedManifests : public testing::TestWithParam<Refused> {};

// The exact reader message is compared, not just failure.
TEST_P(RefusedManifests, FailWithTheReadersText) {
    const auto& c = GetParam();
    auto read = read_release_manifest(c.json);
    ASSERT_FALSE(read) << c.json;
    EXPECT_EQ(read.error().message, c.message);
}

const std::string T = TOP;

// The "name" alias counts as the version field itself, so giving both reports a duplicate version.
// In document_order, notes is rejected before version is read, which shows errors follow document
// order. A relative top-level url is refused even when a table is present. A bad pub_date reuses
// parse_rfc3339's message behind the field name. A missing or null url or signature is reported
// only after the whole object has been read.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedManifests,
    testing::Values(
        Refused{"capital_v", manifest(R"("version": "V1.0.8", )" + T),
                "unexpected character 'V' while parsing major version number"},
        Refused{"not_semver", manifest(R"("version": "1.0", )" + T),
                "unexpected end of input while parsing minor version number"},
        Refused{"version_and_name", manifest(R"("version": "1.0.8", "name": "1.0.8", )" + T),
                "duplicate field `version`"},
        Refused{"version_twice", manifest(R"("version": "1.0.8", "version": 5, )" + T), "duplicate field `version`"},
        Refused{"url_twice", manifest(R"("version": "1.0.8", "url": "https://h/a", )" + T), "duplicate field `url`"},
        Refused{"version_number", manifest(R"("version": 108, )" + T), "invalid type: integer `108`, expected a string"},
        Refused{"missing_version", manifest(T), "missing field `version`"},
        Refused{"document_order", manifest(R"("notes": 5, "version": 1)"),
                "invalid type: integer `5`, expected a string"},
        Refused{"relative_url", manifest(R"("version": "1.0.8", "url": "k.exe", "signature": "s")"),
                "relative URL without a base: \"k.exe\""},
        Refused{"bad_top_url_with_table", manifest(R"("version": "1.0.8", "url": "k.exe", )" + PLATFORMS),
                "relative URL without a base: \"k.exe\""},
        Refused{"signature_number", manifest(R"("version": "1.0.8", "url": "https://h/k", "signature": true)"),
                "invalid type: boolean `true`, expected a string"},
        Refused{"platforms_list", manifest(R"("version": "1.0.8", "platforms": [])"),
                "invalid type: sequence, expected a map"},
        Refused{"entry_without_url", manifest(R"("version": "1.0.8", "platforms": {"a-b": {"signature": "s"}})"),
                "missing field `url`"},
        Refused{"entry_without_signature", manifest(R"("version": "1.0.8", "platforms": {"a-b": {"url": "https://h/"}})"),
                "missing field `signature`"},
        Refused{"entry_relative_url",
                manifest(R"("version": "1.0.8", "platforms": {"a-b": {"url": "/x", "signature": "s"}})"),
                "relative URL without a base: \"/x\""},
        Refused{"entry_url_twice",
                manifest(R"("version": "1.0.8", "platforms": {"a-b": {"url": "https://h/", "url": "https://h/", "signature": "s"}})"),
                "duplicate field `url`"},
        Refused{"entry_not_object", manifest(R"("version": "1.0.8", "platforms": {"a-b": "https://h/"})"),
                "invalid type: string \"https://h/\", expected a map"},
        Refused{"platform_twice",
                manifest(R"("version": "1.0.8", "platforms": {"a-b": {"url": "https://h/", "signature": "s"},
                                                              "a-b": {"url": "https://h/", "signature": "s"}})"),
                "duplicate platform `a-b` in `platforms`"},
        Refused{"date_only", manifest(R"("version": "1.0.8", "pub_date": "2025-01-31", )" + T),
                "invalid value for `pub_date`: the time is missing: expected `T` at byte 10, found the end of the text"},
        Refused{"no_url", manifest(R"("version": "1.0.8", "signature": "s")"),
                "the `url` field was not set on the updater response"},
        Refused{"no_url_platforms_null", manifest(R"("version": "1.0.8", "platforms": null, "signature": "s")"),
                "the `url` field was not set on the updater response"},
        Refused{"no_signature", manifest(R"("version": "1.0.8", "url": "https://h/k", "signature": null)"),
                "the `signature` field was not set on the updater response"},
        Refused{"not_an_object", "[1, 2]", "invalid type: sequence, expected a map"},
        Refused{"json_null", "null", "invalid type: null, expected a map"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReleaseManifest, TextThatIsNotJsonFailsWithTheParsersMessage) {
    // Empty text, an unclosed object, HTML, trailing text and a string holding the byte 0xFF each
    // fail. Each message must contain "parse error".
    for (const char* text : {"", "{", "<html></html>", "{\"version\": \"1.0.8\"} trailing", "{\"v\": \"\xff\"}"}) {
        auto read = read_release_manifest(text);
        ASSERT_FALSE(read) << text;
        EXPECT_NE(read.error().message.find("parse error"), std::string::npos) << read.error().message;
    }
}

TEST(ReleaseManifest, DeepNestingInIgnoredValuesIsHarmless) {
    // 100000 nested arrays under an ignored key must not make the reader fail.
    std::string deep = std::string(100000, '[') + std::string(100000, ']');
    auto read = read_release_manifest(manifest(R"("x": )" + deep + R"(, "version": "1.0.8", )" + T));
    ASSERT_TRUE(read) << read.error().message;
}

struct GoodDate {
    const char* text;
    DateTime expected;
    const char* normalised;
};

TEST(Rfc3339, ReadsValidDateTimes) {
    // Fields run from year to second, then nanoseconds, then the offset in minutes. Lower-case t
    // and z are accepted. Fraction digits beyond nine are cut, so 0000000019 gives 1 ns. An offset
    // of -00:00 is written back as Z. Both second-60 rows are the same UTC instant,
    // 2016-12-31T23:59:60Z, and come back as 59.999999999.
    const GoodDate table[] = {
        {"2025-01-31T10:00:00Z", {2025, 1, 31, 10, 0, 0, 0, 0}, "2025-01-31T10:00:00Z"},
        {"2024-02-29t23:59:59.123z", {2024, 2, 29, 23, 59, 59, 123000000, 0}, "2024-02-29T23:59:59.123Z"},
        {"2025-06-01T08:30:00+02:00", {2025, 6, 1, 8, 30, 0, 0, 120}, "2025-06-01T08:30:00+02:00"},
        {"2025-06-01T08:30:00-05:30", {2025, 6, 1, 8, 30, 0, 0, -330}, "2025-06-01T08:30:00-05:30"},
        {"2025-06-01T08:30:00.0000000019-00:00", {2025, 6, 1, 8, 30, 0, 1, 0}, "2025-06-01T08:30:00.000000001Z"},
        {"2016-12-31T23:59:60Z", {2016, 12, 31, 23, 59, 59, 999999999, 0}, "2016-12-31T23:59:59.999999999Z"},
        {"2017-01-01T00:59:60+01:00", {2017, 1, 1, 0, 59, 59, 999999999, 60}, "2017-01-01T00:59:59.999999999+01:00"},
    };
    for (const auto& c : table) {
        auto date = parse_rfc3339(c.text);
        ASSERT_TRUE(date) << c.text << ": " << date.error();
        EXPECT_EQ(*date, c.expected) << c.text;
        EXPECT_EQ(date->to_rfc3339(), c.normalised);
    }
}

TEST(Rfc3339, RefusesOthersAndSaysWhy) {
    // Byte positions count from 0: "2025-01-31" is ten bytes, so the missing T is reported at byte
    // 10. Calendar checks refuse 29 February 2025 and 31 April. A trailing newline is named by its
    // hex value.
    const std::pair<const char*, const char*> table[] = {
        {"2025-01-31", "the time is missing: expected `T` at byte 10, found the end of the text"},
        {"2025-01-31 10:00:00Z", "the time is missing: expected `T` at byte 10, found ` `"},
        {"2025-01-31T10:00:00", "the offset is missing: expected `Z`, `+` or `-` at byte 19, found the end of the text"},
        {"25-01-31T10:00:00Z", "expected a digit of the year at byte 2, found `-`"},
        {"2025-1-31T10:00:00Z", "expected a digit of the month at byte 6, found `-`"},
        {"2025-13-01T10:00:00Z", "month 13 is out of range"},
        {"2025-02-29T10:00:00Z", "day 29 is out of range for 2025-02"},
        {"2025-04-31T10:00:00Z", "day 31 is out of range for 2025-04"},
        {"2025-01-31T24:00:00Z", "hour 24 is out of range"},
        {"2025-01-31T10:60:00Z", "minute 60 is out of range"},
        {"2025-01-31T10:00:60Z", "second 60 is not a leap second"},
        {"2025-01-31T10:00:00.Z", "expected a digit of the fraction at byte 20, found `Z`"},
        {"2025-01-31T10:00:00+0200", "the offset minute is missing: expected `:` at byte 22, found `0`"},
        {"2025-01-31T10:00:00+24:00", "offset hour 24 is out of range"},
        {"2025-01-31T10:00:00Zjunk", "expected the end of the text at byte 20, found `j`"},
        {"2025-01-31T10:00:00Z\n", "expected the end of the text at byte 20, found the byte 0x0A"},
        {"", "expected a digit of the year at byte 0, found the end of the text"},
    };
    for (const auto& [text, message] : table) {
        auto date = parse_rfc3339(text);
        ASSERT_FALSE(date) << text;
        EXPECT_EQ(date.error(), message) << text;
    }
}

}  // namespace
}  // namespace kavet::plugins::updater
