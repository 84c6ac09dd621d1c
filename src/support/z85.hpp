// Z85 text (the ZeroMQ RFC 32 encoding: 5 printable characters for every 4 bytes), used for the
// bridge's invoke key: 16 random bytes become 20 characters.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kavet::support {

// The Z85 text of `bytes`. The size must be a multiple of 4; anything else is a caller's fault and
// throws std::invalid_argument.
std::string z85_encode(std::span<const uint8_t> bytes);

}  // namespace kavet::support
