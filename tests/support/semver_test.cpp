/*
 * Tests the semantic version type. Parsing covers the major, minor, patch, pre-release and build
 * parts, with an exact error message for each kind of bad input. The text form gives the parsed
 * input back unchanged. The order puts a pre-release below its release, and build metadata breaks
 * ties instead of being ignored as the standard has it. Equality follows that order, so two
 * versions are equal only when all five parts match.
 */
#include "support/semver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavet::support {
namespace {

// Records a failure but still returns a default Version so the caller can go on; value_or keeps
// the error path from throwing.
Version must_parse(std::string_view text) {
    auto v = Version::parse(text);
    EXPECT_TRUE(v.has_value()) << text << ": " << (v ? "" : v.error().message);
    return v.value_or(Version{});
}

TEST(SemverParse, ReadsAllFiveParts) {
    // Build identifiers keep their text, so "05" is stored as written, whereas a leading zero in a
    // numeric pre-release identifier is an error.
    const Version v = must_parse("1.0.7-beta.2.x-y+build.05.a");
    EXPECT_EQ(v.major, 1u);
    EXPECT_EQ(v.minor, 0u);
    EXPECT_EQ(v.patch, 7u);
    EXPECT_EQ(v.pre, (std::vector<std::string>{"beta", "2", "x-y"}));
    EXPECT_EQ(v.build, (std::vector<std::string>{"build", "05", "a"}));

    // 2^64 - 1 is the largest value that fits; one more is rejected in RejectsWithMessage.
    const Version big = must_parse("18446744073709551615.0.0");
    EXPECT_EQ(big.major, UINT64_MAX);
}

TEST(SemverParse, TextFormRoundTrips) {
    for (const char* text : {"1.0.7", "0.0.0", "1.0.7-beta", "1.0.7+1", "1.0.7-rc.1+build.5", "1.0.7+01.x",
                             "1.0.0--", "1.0.0-0a.0", "10.20.30-alpha-1+sha.5114f85"}) {
        EXPECT_EQ(must_parse(text).to_string(), text);
    }
    // to_string puts the pre-release after '-' and the build after '+', joining identifiers with
    // '.'; the bare "1.0.7" round trip shows that empty parts are left out.
    EXPECT_EQ((Version{1, 0, 7, {"beta", "2"}, {"b"}}).to_string(), "1.0.7-beta.2+b");
}

TEST(SemverParse, RejectsWithMessage) {
    struct Case {
        const char* text;
        const char* message;
    };
    // Messages name the part being read: "while parsing" when the part is cut short or holds a bad
    // character, "after" when a stray character follows a complete part, as with the trailing
    // space of "1.0.7 ".
    const Case cases[] = {
        {"", "empty string, expected a semver version"},
        {"1.0", "unexpected end of input while parsing minor version number"},
        {"1.0.", "unexpected end of input while parsing patch version number"},
        {"1", "unexpected end of input while parsing major version number"},
        {"01.0.7", "invalid leading zero in major version number"},
        {"1.00.7", "invalid leading zero in minor version number"},
        {"1.0.07", "invalid leading zero in patch version number"},
        {"v1.0.7", "unexpected character 'v' while parsing major version number"},
        {"V1.0.7", "unexpected character 'V' while parsing major version number"},
        {" 1.0.7", "unexpected character ' ' while parsing major version number"},
        {"1.0.7 ", "unexpected character ' ' after patch version number"},
        {"1 .0.7", "unexpected character ' ' after major version number"},
        {"1.x.7", "unexpected character 'x' while parsing minor version number"},
        {"1.0.7.1", "unexpected character '.' after patch version number"},
        {"1.0.7-", "empty identifier segment in pre-release identifier"},
        {"1.0.7-a..b", "empty identifier segment in pre-release identifier"},
        {"1.0.7-+b", "empty identifier segment in pre-release identifier"},
        {"1.0.7-01", "invalid leading zero in pre-release identifier"},
        {"1.0.7-a_b", "unexpected character '_' after pre-release identifier"},
        {"1.0.7-\xc3\xa9", "unexpected character '\xc3\xa9' while parsing pre-release identifier"},
        {"1.0.7+", "empty identifier segment in build metadata"},
        {"1.0.7+a.", "empty identifier segment in build metadata"},
        {"1.0.7+a+b", "unexpected character '+' after build metadata"},
        {"1.0.7\n", "unexpected character '\\u{a}' after patch version number"},
        {"18446744073709551616.0.0", "value of major version number does not fit in 64 bits"},
    };
    // Control characters appear escaped, as the newline of "1.0.7\n" shows, while a non-ASCII
    // character such as the two-byte é is quoted whole.
    for (const auto& c : cases) {
        auto v = Version::parse(c.text);
        ASSERT_FALSE(v.has_value()) << c.text;
        EXPECT_EQ(v.error().message, c.message) << c.text;
    }
}

TEST(SemverParse, ErrorDiagnosticForm) {
    auto v = Version::parse("1.0");
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().diag().compact(),
              "Error(\"unexpected end of input while parsing minor version number\")");
}

// Each version ranks strictly below the next.
void expect_ascending(const std::vector<const char*>& texts) {
    // Only neighbours are compared, so each list must already be strictly ascending; transitivity
    // is relied on, not checked.
    for (size_t i = 0; i + 1 < texts.size(); ++i) {
        const Version a = must_parse(texts[i]);
        const Version b = must_parse(texts[i + 1]);
        EXPECT_TRUE(a < b) << texts[i] << " < " << texts[i + 1];
        EXPECT_TRUE(b > a) << texts[i + 1] << " > " << texts[i];
        EXPECT_FALSE(a == b) << texts[i] << " == " << texts[i + 1];
    }
}

TEST(SemverOrder, ReleaseLine) {
    // 1.0.7-beta ranks below 1.0.7, and 1.0.7 below 1.0.7+1: a version with no build metadata
    // ranks lowest among otherwise equal ones.
    expect_ascending({"1.0.7-beta", "1.0.7", "1.0.7+1", "1.0.7+2", "1.0.8-beta", "1.0.8"});
    expect_ascending({"0.9.99", "1.0.0", "1.0.10", "1.1.0", "2.0.0", "10.0.0"});
}

TEST(SemverOrder, PreReleaseIdentifiers) {
    // The standard's own example, plus numbers by value and not by text.
    expect_ascending({"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                      "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0"});
    // Numeric identifiers compare by value, even one of 23 digits, and rank below alphanumeric
    // ones. Alphanumeric identifiers compare by bytes, so 'A' (0x41) precedes 'a' (0x61).
    expect_ascending({"1.0.0-9", "1.0.0-10", "1.0.0-99999999999999999999999", "1.0.0-A", "1.0.0-a"});
}

TEST(SemverOrder, BuildMetadata) {
    // Numeric by value, more leading zeros higher; numeric below alphanumeric; bytes; shorter below longer.
    expect_ascending({"1.0.7", "1.0.7+1", "1.0.7+01", "1.0.7+001", "1.0.7+2", "1.0.7+10", "1.0.7+0a",
                      "1.0.7+a", "1.0.7+a.1", "1.0.7+a.1.0", "1.0.7+b"});
    // Build metadata only breaks ties: the pre-release decides first.
    expect_ascending({"1.0.7-alpha+zzz", "1.0.7-beta", "1.0.7-beta+0"});
}

TEST(SemverOrder, EqualOnlyWhenIdentical) {
    EXPECT_EQ(must_parse("1.0.7-rc.1+b.01"), must_parse("1.0.7-rc.1+b.01"));
    EXPECT_EQ(must_parse("1.0.7") <=> must_parse("1.0.7"), std::strong_ordering::equal);
    // 1.0.7+01 and 1.0.7+1 hold the same number, yet the leading zero makes them unequal.
    EXPECT_NE(must_parse("1.0.7+01"), must_parse("1.0.7+1"));
}

}  // namespace
}  // namespace kavet::support
