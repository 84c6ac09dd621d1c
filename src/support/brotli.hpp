// Brotli streams (RFC 7932) through libbrotli: whole-stream decoding for the embedded asset table, and the
// encoder its build-time generator uses.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kavet::support {

// Decodes one complete Brotli stream through 4,096-byte working buffers into a buffer whose initial
// capacity is the stream's size. A damaged or truncated stream, or bytes after the stream's end, give
// nothing: never a partial result.
std::optional<std::vector<uint8_t>> brotli_decode(std::span<const uint8_t> stream);

// Encodes `data` as one Brotli stream at the highest quality with the given window (10 to 24 bits).
// Nothing when the encoder fails.
std::optional<std::vector<uint8_t>> brotli_encode(std::span<const uint8_t> data, int window_bits = 22);

}  // namespace kavet::support
