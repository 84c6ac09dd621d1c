// SipHash with 128-bit output: SipHash-1-3 is the keyed hash behind the embedded asset table's
// perfect-hash lookup; SipHash-2-4 shares the code and is there to check it against published vectors.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kavet::support {

// The two 64-bit output words, in the order the algorithm produces them.
struct SipHash128 {
    uint64_t w1 = 0;
    uint64_t w2 = 0;
    friend bool operator==(const SipHash128&, const SipHash128&) = default;
};

// SipHash-c-d of `data` (nothing added before or after it) under the 128-bit key of the words k0 and k1.
// Instantiated for (1, 3) and (2, 4).
template <int C, int D>
SipHash128 siphash_128(uint64_t k0, uint64_t k1, std::span<const uint8_t> data);

inline SipHash128 siphash13_128(uint64_t k0, uint64_t k1, std::span<const uint8_t> data) {
    return siphash_128<1, 3>(k0, k1, data);
}
inline SipHash128 siphash13_128(uint64_t k0, uint64_t k1, std::string_view data) {
    return siphash_128<1, 3>(k0, k1, std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

}  // namespace kavet::support
