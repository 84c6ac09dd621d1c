// Z85 written by hand: no library on the machine offers it.
#include "support/z85.hpp"

#include <stdexcept>

namespace kavet::support {

namespace {

constexpr char ALPHABET[] =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
static_assert(sizeof(ALPHABET) == 86);

}  // namespace

std::string z85_encode(std::span<const uint8_t> bytes) {
    if (bytes.size() % 4 != 0) throw std::invalid_argument("Z85 input size must be a multiple of 4");
    std::string out(bytes.size() / 4 * 5, '\0');
    for (size_t block = 0; block < bytes.size() / 4; ++block) {
        // Big-endian 32-bit value, written as five base-85 digits, most significant first.
        uint32_t value = 0;
        for (size_t i = 0; i < 4; ++i) value = value << 8 | bytes[block * 4 + i];
        for (size_t i = 5; i-- > 0;) {
            out[block * 5 + i] = ALPHABET[value % 85];
            value /= 85;
        }
    }
    return out;
}

}  // namespace kavet::support
