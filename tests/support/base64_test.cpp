/*
 * Tests the strict standard-alphabet base64 codec. Good input must round-trip through decode and
 * encode, and bad input must fail with an error kind, an offset and the byte found there. An
 * exhaustive search over short texts checks that the decoder accepts exactly the texts the encoder
 * would write. libsodium serves as an independent decoder for that search, and re-encoding its
 * result ensures a text counts only if encoding gives it back unchanged.
 */
#include "support/base64.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

namespace kavet::support {
namespace {

std::string as_text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(Base64, DecodesAndEncodesGoodInput) {
    struct Case {
        std::string text;
        std::string bytes;
    };
    // Each pair is checked in both directions, so every text here is canonical: padded to a
    // multiple of four, with the unused low bits of the last symbol zero.
    const Case cases[] = {
        {"", ""},
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"Zm9v", "foo"},
        {"Zm9vYg==", "foob"},
        {"Zm9vYmE=", "fooba"},
        {"Zm9vYmFy", "foobar"},
        {"+/8=", "\xfb\xff"},
        {"AAAA", std::string(3, '\0')},
    };
    for (const auto& c : cases) {
        auto decoded = base64_decode(c.text);
        ASSERT_TRUE(decoded.has_value()) << c.text << ": " << decoded.error().message();
        EXPECT_EQ(as_text(*decoded), c.bytes) << c.text;
        const std::vector<uint8_t> bytes(c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(base64_encode(bytes), c.text);
    }
}

TEST(Base64, RejectsBadInputWithPlace) {
    struct Case {
        std::string text;
        std::string diag;
        std::string message;
    };
    // InvalidByte gives the offset and the byte value in decimal. '=' counts as a bad byte when
    // anything but padding follows it, so "Zg=a" and "Zg==Zg==" both fail at offset 2.
    const Case cases[] = {
        {"Zm9-", "InvalidByte(3, 45)", "invalid byte 45 at offset 3"},  // the URL-safe alphabet
        {"Zm_v", "InvalidByte(2, 95)", "invalid byte 95 at offset 2"},
        {" Zm9v", "InvalidByte(0, 32)", "invalid byte 32 at offset 0"},
        {"Zm9v\n", "InvalidByte(4, 10)", "invalid byte 10 at offset 4"},
        {"Zm 9v", "InvalidByte(2, 32)", "invalid byte 32 at offset 2"},
        {"Zg=a", "InvalidByte(2, 61)", "invalid byte 61 at offset 2"},
        {"Zg==Zg==", "InvalidByte(2, 61)", "invalid byte 61 at offset 2"},  // padding inside
        {"Zg==\r\n", "InvalidByte(4, 13)", "invalid byte 13 at offset 4"},
        {std::string("Zm9v\0", 5), "InvalidByte(4, 0)", "invalid byte 0 at offset 4"},
        {"Z", "InvalidLength", "invalid input length"},
        {"Zm9vY", "InvalidLength", "invalid input length"},
        {"Z===", "InvalidLength", "invalid input length"},
        {"Zg", "InvalidPadding", "invalid padding"},
        {"Zg=", "InvalidPadding", "invalid padding"},
        {"Zm8", "InvalidPadding", "invalid padding"},
        {"Zm9v=", "InvalidPadding", "invalid padding"},
        {"Zm9v====", "InvalidPadding", "invalid padding"},
        {"Zg===", "InvalidPadding", "invalid padding"},
        {"Zm8==", "InvalidPadding", "invalid padding"},
        {"=", "InvalidPadding", "invalid padding"},
        {"Zh==", "InvalidLastSymbol(1, 104)", "invalid last symbol 104 at offset 1"},
        {"Zm9=", "InvalidLastSymbol(2, 57)", "invalid last symbol 57 at offset 2"},
        {"Zm9vYmFyZmN=", "InvalidLastSymbol(10, 78)", "invalid last symbol 78 at offset 10"},
    };
    // Lengths are judged on the data symbols. One lone symbol in a final group, as in "Z", "Zm9vY"
    // and "Z===", is InvalidLength; missing or surplus '=' is InvalidPadding.
    for (const auto& c : cases) {
        auto decoded = base64_decode(c.text);
        // Worked example: 'h' is symbol 33 (100001). "Zh==" carries one byte, which takes only the
        // top two bits of the second symbol, so its low four bits must be zero and offset 1 fails;
        // 'g' (32) would pass.
        ASSERT_FALSE(decoded.has_value()) << c.text;
        // diag().compact() gives the kind with its fields, and message() gives the sentence; both
        // are checked.
        EXPECT_EQ(decoded.error().diag().compact(), c.diag) << c.text;
        EXPECT_EQ(decoded.error().message(), c.message) << c.text;
    }
}

// Every short text over a few telling characters: accepted exactly when it is what the encoder writes
// for some bytes (libsodium decodes it and the encoding of the result gives the text back).
TEST(Base64, AcceptsExactlyTheCanonicalTexts) {
    // The alphabet mixes symbols whose low bits are zero (A, Q, w) and not (B), the two standard
    // extra symbols, padding, and the URL-safe '-'. Every kind of valid and invalid character
    // therefore reaches every position.
    const std::string alphabet = "ABQw/=-";
    size_t accepted = 0;
    std::string text;
    // visit is a recursive lambda that passes itself as self. It checks the current text, then
    // extends it by each alphabet character down to depth 6, so all 1 + 7 + … + 7^6 = 137257 texts
    // of length 0 to 6 are tried.
    auto visit = [&](auto&& self, size_t left) -> void {
        std::vector<uint8_t> buf(8);
        size_t len = 0;
        const char* end = nullptr;
        // sodium_base642bin returns 0 on success. end must reach the text's end, so a text that
        // libsodium reads only in part is not canonical; eight bytes of buf are ample for six
        // symbols.
        const bool canonical = sodium_base642bin(buf.data(), buf.size(), text.data(), text.size(), nullptr, &len,
                                                 &end, sodium_base64_VARIANT_ORIGINAL) == 0 &&
                               end == text.data() + text.size() &&
                               base64_encode(std::span(buf.data(), len)) == text;
        auto decoded = base64_decode(text);
        ASSERT_EQ(decoded.has_value(), canonical) << '"' << text << '"';
        if (decoded) {
            ++accepted;
            EXPECT_EQ(*decoded, std::vector<uint8_t>(buf.begin(), buf.begin() + len)) << text;
        }
        if (left == 0) return;
        for (char c : alphabet) {
            text.push_back(c);
            self(self, left - 1);
            text.pop_back();
        }
    };
    visit(visit, 6);
    // This floor shows the search is not vacuous, as it would be with a decoder that accepted
    // nothing.
    EXPECT_GT(accepted, 100u);
}

}  // namespace
}  // namespace kavet::support
