#include "support/brotli.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace kavet::support {
namespace {

std::span<const uint8_t> bytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}
std::string text(const std::vector<uint8_t>& data) { return {data.begin(), data.end()}; }

// Text long enough to need several 4,096-byte working buffers on both sides, and not too repetitive.
std::string long_text() {
    std::string out;
    uint32_t x = 12345;
    for (int i = 0; i < 6000; ++i) {
        x = x * 1103515245 + 12345;
        out += "token" + std::to_string((x >> 16) % 997) + (i % 13 == 0 ? "\n" : " ");
    }
    return out;
}

// "Başlıyor… " three times, as another encoder wrote it (quality 5, 22-bit window).
const std::vector<uint8_t> FOREIGN = {0x1b, 0x29, 0x00, 0x00, 0x44, 0x27, 0x47, 0x7a, 0xe2, 0x93, 0xe5,
                                      0x6d, 0x6d, 0x59, 0x16, 0x59, 0x96, 0x07, 0x5e, 0x24, 0x05, 0x53,
                                      0xf1, 0x60, 0xca, 0x95, 0xee, 0x84, 0xf9, 0x67, 0x03};

TEST(Brotli, DecodesAStreamOfAnotherEncoder) {
    auto decoded = brotli_decode(FOREIGN);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(text(*decoded), "Başlıyor… Başlıyor… Başlıyor… ");
}

TEST(Brotli, RoundTripsAndDeclaresTheWindow) {
    for (const std::string& input : {std::string(), std::string("x"), std::string(5000, 'a'), long_text()}) {
        auto stream = brotli_encode(bytes(input));
        ASSERT_TRUE(stream) << input.size();
        // The window field, the stream header's low four bits: 1 then 101, for 17 + 5 = 22 bits.
        EXPECT_EQ((*stream)[0] & 0x0F, 0x0B) << input.size();
        auto decoded = brotli_decode(*stream);
        ASSERT_TRUE(decoded) << input.size();
        EXPECT_EQ(text(*decoded), input);
    }
}

TEST(Brotli, EncoderRejectsAWindowOutsideTheFormat) {
    EXPECT_FALSE(brotli_encode(bytes("abc"), 9));
    EXPECT_FALSE(brotli_encode(bytes("abc"), 25));
}

TEST(Brotli, TruncatedStreamsGiveNothing) {
    for (size_t cut = 0; cut < FOREIGN.size(); ++cut)
        EXPECT_FALSE(brotli_decode(std::span(FOREIGN).first(cut))) << cut;

    // Cut inside the input buffers of a long stream: some output has already been produced by then.
    const std::string input = long_text();
    auto stream = brotli_encode(bytes(input));
    ASSERT_TRUE(stream);
    ASSERT_GT(stream->size(), 4096u);
    for (size_t cut : {size_t{4096}, size_t{4097}, stream->size() - 1})
        EXPECT_FALSE(brotli_decode(std::span(*stream).first(cut))) << cut;
}

TEST(Brotli, DamagedStreamsGiveNothing) {
    // A reserved window value (the header bits 1 000 1 of the large-window escape) is no stream.
    std::vector<uint8_t> bad_window = FOREIGN;
    bad_window[0] = 0x11;
    EXPECT_FALSE(brotli_decode(bad_window));

    std::vector<uint8_t> trailing = FOREIGN;
    trailing.push_back(0x00);
    EXPECT_FALSE(brotli_decode(trailing));

    // Two streams back to back are not one stream.
    std::vector<uint8_t> twice = FOREIGN;
    twice.insert(twice.end(), FOREIGN.begin(), FOREIGN.end());
    EXPECT_FALSE(brotli_decode(twice));
}

}  // namespace
}  // namespace kavet::support
