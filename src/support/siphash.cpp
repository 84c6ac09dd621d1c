// SipHash with 128-bit output, written by hand from the algorithm's paper (no maintained library offers it).
#include "support/siphash.hpp"

#include <bit>

namespace kavet::support {

namespace {

struct State {
    uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1;
        v1 = std::rotl(v1, 13) ^ v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16) ^ v2;
        v0 += v3;
        v3 = std::rotl(v3, 21) ^ v0;
        v2 += v1;
        v1 = std::rotl(v1, 17) ^ v2;
        v2 = std::rotl(v2, 32);
    }
    void rounds(int n) {
        for (int i = 0; i < n; ++i) round();
    }
    void absorb(uint64_t m, int c) {
        v3 ^= m;
        rounds(c);
        v0 ^= m;
    }
};

uint64_t load_le(const uint8_t* p, size_t n) {
    uint64_t word = 0;
    for (size_t i = 0; i < n; ++i) word |= uint64_t{p[i]} << (8 * i);
    return word;
}

}  // namespace

template <int C, int D>
SipHash128 siphash_128(uint64_t k0, uint64_t k1, std::span<const uint8_t> data) {
    // The 128-bit form flips 0xee into v1 at the start and into v2 before finalisation.
    State s{k0 ^ 0x736f6d6570736575, k1 ^ 0x646f72616e646f6d ^ 0xee, k0 ^ 0x6c7967656e657261,
            k1 ^ 0x7465646279746573};
    const size_t full = data.size() - data.size() % 8;
    for (size_t i = 0; i < full; i += 8) s.absorb(load_le(data.data() + i, 8), C);
    // The last word: the remaining bytes and the length's low byte in the top byte.
    s.absorb(load_le(data.data() + full, data.size() - full) | (uint64_t{data.size() & 0xff} << 56), C);
    SipHash128 out;
    s.v2 ^= 0xee;
    s.rounds(D);
    out.w1 = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
    s.v1 ^= 0xdd;
    s.rounds(D);
    out.w2 = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
    return out;
}

template SipHash128 siphash_128<1, 3>(uint64_t, uint64_t, std::span<const uint8_t>);
template SipHash128 siphash_128<2, 4>(uint64_t, uint64_t, std::span<const uint8_t>);

}  // namespace kavet::support
