// Standard Base64 (RFC 4648 alphabet with "+" and "/"), strict: padding exactly as the encoder writes
// it, no stray bits in the last symbol, no white space or other bytes. Decode errors say where.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/diagnostic.hpp"

namespace kavet::support {

struct Base64Error {
    enum class Kind {
        InvalidByte,        // a byte outside the alphabet, or "=" where no padding may stand
        InvalidLength,      // a symbol count that no encoding produces (one left over)
        InvalidLastSymbol,  // the last symbol carries bits that the encoding leaves zero
        InvalidPadding,     // missing, short or extra "=" at the end
    };
    Kind kind;
    size_t offset = 0;  // InvalidByte, InvalidLastSymbol: where in the input
    uint8_t byte = 0;   // InvalidByte, InvalidLastSymbol: the byte found there

    // "invalid byte 45 at offset 3"
    std::string message() const;
    // InvalidByte(3, 45), InvalidLength, InvalidLastSymbol(10, 78), InvalidPadding
    Diag diag() const;
};

std::expected<std::vector<uint8_t>, Base64Error> base64_decode(std::string_view text);
std::string base64_encode(std::span<const uint8_t> bytes);

}  // namespace kavet::support
