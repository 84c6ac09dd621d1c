// The hand-over payload and names, shared by the Linux and the Windows transports (built for both).
#include "platform/single_instance.hpp"
#include "support/utf8.hpp"
#include "single_instance_printer.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace kavet::platform {
namespace {

// Views the string's own characters as bytes by its size, so embedded NULs are kept rather than
// ending the view; the span borrows the string, which must outlive its use.
std::span<const std::byte> bytes_of(std::string_view s) { return std::as_bytes(std::span(s.data(), s.size())); }

// The names are the identifier with "-sim", "-sic" and "-siw" appended; the transport test relies
// on the "-sim" and "-siw" forms as the lock and socket file names in the runtime folder.
TEST(SingleInstanceNames, FormedFromTheIdentifier) {
    auto names = single_instance_names("com.kavet");
    EXPECT_EQ(names.mutex, "com.kavet-sim");
    EXPECT_EQ(names.window_class, "com.kavet-sic");
    EXPECT_EQ(names.window_title, "com.kavet-siw");
    EXPECT_EQ(SECOND_INSTANCE_DW_DATA, 0x606u);
}

TEST(SecondInstancePayload, Encodes) {
    struct Case {
        std::string cwd;
        std::vector<std::string> args;
        std::string expected;
    };
    // Each expected text is built with an explicit length so that its one trailing NUL stays part
    // of it. The directory and every argument are joined by "|" with no escaping: {"/d", {}} gives
    // "/d|" plus NUL, 4 bytes, and "a|b" gives the same bytes as two arguments "a" and "b".
    const std::vector<Case> cases = {
        {"C:\\Data", {"a.exe", "-x"}, std::string("C:\\Data|a.exe|-x\0", 17)},
        {"/home/u", {"kavet", "a", "b"}, std::string("/home/u|kavet|a|b\0", 18)},
        {"", {"kavet"}, std::string("|kavet\0", 7)},
        {"/d", {}, std::string("/d|\0", 4)},
        {"/d", {"", ""}, std::string("/d||\0", 5)},
        {"/d", {"a|b"}, std::string("/d|a|b\0", 7)},
        {"/d\xC3\xA9", {"\xE2\x82\xAC"}, std::string("/d\xC3\xA9|\xE2\x82\xAC\0", 9)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode_second_instance_payload(c.cwd, c.args), c.expected) << c.cwd;
    }
}

TEST(SecondInstancePayload, Decodes) {
    struct Case {
        std::string bytes;
        SecondInstanceArgs expected;
    };
    const std::string fffd = "\xEF\xBF\xBD";
    // The first "|"-separated field is the directory and each later one an argument. A text
    // without "|" has no arguments, while "D|" has one empty argument. So the "/d|" that Encodes
    // makes for an empty list decodes to {"/d", {""}}: an empty argument list does not round-trip.
    const std::vector<Case> cases = {
        {std::string("C:\\Data|a.exe|-x\0", 17), {"C:\\Data", {"a.exe", "-x"}}},
        // No NUL within cbData: everything given is read, nothing beyond.
        {"D|p|a", {"D", {"p", "a"}}},
        // Bytes after the first NUL are ignored.
        {std::string("D|p\0|evil", 9), {"D", {"p"}}},
        {std::string("\0D|p", 4), {"", {}}},
        {"", {"", {}}},
        {"D", {"D", {}}},
        {"D|", {"D", {""}}},
        {"|", {"", {""}}},
        {"||a||", {"", {"", "a", "", ""}}},
        // An argument holding "|" arrives as two.
        {"D|p|a|b", {"D", {"p", "a", "b"}}},
        // Invalid UTF-8 becomes U+FFFD, one per maximal invalid subsequence.
        {"D\xFF|a\xC3", {"D" + fffd, {"a" + fffd}}},
        {"\xE2\x82|\xF0\x9F\x98", {fffd, {fffd}}},
        {"\xC0\xAF", {fffd + fffd, {}}},
        {"\xED\xA0\x80", {fffd + fffd + fffd, {}}},
        {"\xF4\x90\x80\x80", {fffd + fffd + fffd + fffd, {}}},
        {"\xE2\x82\xAC|\xF0\x9F\x98\x80", {"\xE2\x82\xAC", {"\xF0\x9F\x98\x80"}}},
    };
    // PrintToString shows the raw bytes on failure, since many cases differ only in unprintable
    // bytes.
    for (const auto& c : cases) {
        EXPECT_EQ(decode_second_instance_payload(bytes_of(c.bytes)), c.expected) << testing::PrintToString(c.bytes);
    }
}

// The arguments hold no "|" or NUL and are valid UTF-8, so decoding gives back exactly the
// directory and list that were encoded.
TEST(SecondInstancePayload, RoundTrips) {
    std::vector<std::string> args = {"kavet", "--flag=1", "with space", "\xC3\xA9t\xC3\xA9"};
    std::string payload = encode_second_instance_payload("/work/d", args);
    EXPECT_EQ(decode_second_instance_payload(bytes_of(payload)), (SecondInstanceArgs{"/work/d", args}));
}

TEST(SecondInstancePayload, ReadsNoFurtherThanTheGivenSize) {
    // The bytes beyond the span would continue the argument if the decoder read past cbData.
    const std::string buffer = "D|abcdef";
    // The first four bytes are "D|ab", which give the directory "D" and the single argument "ab".
    auto decoded = decode_second_instance_payload(bytes_of(buffer).first(4));
    EXPECT_EQ(decoded, (SecondInstanceArgs{"D", {"ab"}}));
}

TEST(Utf8, ValidityAndLossyConversion) {
    EXPECT_TRUE(support::is_valid_utf8("plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"));
    EXPECT_FALSE(support::is_valid_utf8("\xC3"));
    EXPECT_FALSE(support::is_valid_utf8("\xED\xBF\xBF"));
    EXPECT_EQ(support::utf8_lossy("a\x80z"), "a\xEF\xBF\xBDz");
    // A truncated four-byte sequence followed by "z" becomes one U+FFFD, not three, as in the
    // Decodes cases.
    EXPECT_EQ(support::utf8_lossy("\xF0\x9F\x98z"), "\xEF\xBF\xBDz");
}

}  // namespace
}  // namespace kavet::platform
