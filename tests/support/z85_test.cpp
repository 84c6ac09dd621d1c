/*
 * Checks z85_encode against a known reference vector, the edge blocks of all zeros, all ones and
 * the last alphabet character, and the 20-character text of a 16-byte key. It also checks that any
 * input whose length is not a multiple of four throws std::invalid_argument.
 */
#include "support/z85.hpp"

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>
#include <vector>

namespace kavet::support {
namespace {

TEST(Z85, EncodesTheReferenceVector) {
    const std::array<uint8_t, 8> hello = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
    EXPECT_EQ(z85_encode(hello), "HelloWorld");
}

TEST(Z85, EdgeValuesAndKeyLength) {
    EXPECT_EQ(z85_encode({}), "");
    EXPECT_EQ(z85_encode(std::array<uint8_t, 4>{0, 0, 0, 0}), "00000");
    // 0xFFFFFFFF, the largest block: digits 82, 23, 54, 12, 0.
    EXPECT_EQ(z85_encode(std::array<uint8_t, 4>{0xFF, 0xFF, 0xFF, 0xFF}), "%nSc0");
    // 84 * 85^0 uses the last character of the alphabet.
    EXPECT_EQ(z85_encode(std::array<uint8_t, 4>{0, 0, 0, 84}), "0000#");

    const std::array<uint8_t, 16> key{};
    // Each 4-byte block becomes 5 characters, so 16 bytes give 4 × 5 = 20.
    EXPECT_EQ(z85_encode(key).size(), 20u);
}

TEST(Z85, RejectsSizesThatAreNoMultipleOfFour) {
    for (size_t size : {1u, 2u, 3u, 5u, 15u}) {
        const std::vector<uint8_t> bytes(size, 0x41);
        EXPECT_THROW(z85_encode(bytes), std::invalid_argument) << size;
    }
}

}  // namespace
}  // namespace kavet::support
