#include "support/siphash.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kavet::support {
namespace {

// The reference key 00 01 .. 0f as two little-endian words.
constexpr uint64_t K0 = 0x0706050403020100;
constexpr uint64_t K1 = 0x0f0e0d0c0b0a0908;

// The 16 output bytes (w1 then w2, each little-endian) as the reference vectors print them.
std::string hex(const SipHash128& h) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (uint64_t word : {h.w1, h.w2})
        for (int i = 0; i < 8; ++i) {
            const auto byte = static_cast<uint8_t>(word >> (8 * i));
            out += digits[byte >> 4];
            out += digits[byte & 15];
        }
    return out;
}

// The message 00 01 02 .. of n bytes, as in the reference vectors.
std::vector<uint8_t> counting(size_t n) {
    std::vector<uint8_t> message(n);
    for (size_t i = 0; i < n; ++i) message[i] = static_cast<uint8_t>(i);
    return message;
}

struct Vector {
    size_t length;
    const char* digest;
};

TEST(SipHash, TwoFourMatchesThePublishedReferenceVectors) {
    // The first two are the published 128-bit vectors; the rest cover every tail length class and
    // several blocks and come from tests/support/siphash_reference.py, which checks itself against them.
    const Vector vectors[] = {
        {0, "a3817f04ba25a8e66df67214c7550293"},  {1, "da87c1d86b99af44347659119b22fc45"},
        {7, "a1f1ebbed8dbc153c0b84aa61ff08239"},  {8, "3b62a9ba6258f5610f83e264f31497b4"},
        {9, "264499060ad9baabc47f8b02bb6d71ed"},  {15, "5493e99933b0a8117e08ec0f97cfc3d9"},
        {16, "6ee2a4ca67b054bbfd3315bf85230577"}, {63, "5150d1772f50834a503e069a973fbd7c"},
    };
    for (const Vector& v : vectors) EXPECT_EQ(hex(siphash_128<2, 4>(K0, K1, counting(v.length))), v.digest) << v.length;
}

TEST(SipHash, OneThreeMatchesTheReferenceImplementation) {
    const Vector vectors[] = {
        {0, "e77ebcb22788a5befd62db6add303001"},  {1, "fc6f370460d3eda85e0573cc2b2ff063"},
        {7, "1084b923f2aae0c3a62f2ec80848ab77"},  {8, "aa12fee1d5e3dab4724f16ab35f9c799"},
        {9, "81ddb8042cf33994f4720e0094137c42"},  {15, "c17e5505b2bd526c2921cdec1e7e0109"},
        {16, "d0a8d95715518eebb513b0f83d9e1793"}, {63, "4c5800e34efe426f079f6b0aa75260ad"},
    };
    for (const Vector& v : vectors) EXPECT_EQ(hex(siphash13_128(K0, K1, counting(v.length))), v.digest) << v.length;
}

TEST(SipHash, AssetTableKeysLandInTheirSlots) {
    // Keys 0 and 0xd6a93334aeb97f8d; with the single displacement pair (0, 0) of three slots the slot is
    // the low 32 bits of the second word, mod 3.
    constexpr uint64_t hash_key = 0xd6a93334aeb97f8d;
    const struct {
        const char* key;
        SipHash128 hash;
        uint32_t slot;
    } cases[] = {
        {"/index.html", {0x9cde78dcba90748c, 0xe8cb41d5ad14e04d}, 2},
        {"/assets/index-BX-JFKj6.js", {0x1aa4ae9d2ffdde34, 0x2ab0fc1de4575a24}, 0},
        {"/assets/safe-area.js", {0x740a28592601de9f, 0x610a8fd8401eeacc}, 1},
    };
    for (const auto& c : cases) {
        const SipHash128 h = siphash13_128(0, hash_key, c.key);
        EXPECT_EQ(h, c.hash) << c.key;
        EXPECT_EQ(static_cast<uint32_t>(h.w2) % 3, c.slot) << c.key;
    }
}

}  // namespace
}  // namespace kavet::support
