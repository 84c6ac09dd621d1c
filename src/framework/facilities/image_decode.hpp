// Decoding page images to RGBA: PNG (libpng) and ICO (its largest image, stored as PNG or as a
// device-independent bitmap of 1, 4, 8, 24 or 32 bits). Sizes are checked before any pixel memory is
// taken: an image of more than MAX_IMAGE_BYTES decoded bytes is refused from its header alone.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace kavet::framework {

// 64 MiB of RGBA: 4096 x 4096 pixels, or any other shape of at most 16,777,216 pixels.
inline constexpr uint64_t MAX_IMAGE_BYTES = uint64_t(64) << 20;

struct RgbaImage {
    std::vector<uint8_t> rgba;  // rows top to bottom, 4 bytes per pixel: red, green, blue, alpha
    uint32_t width = 0;
    uint32_t height = 0;
};

// Refuses a zero or oversized width × height, and a byte count other than width × height × 4.
std::expected<void, std::string> check_rgba_size(uint64_t byte_count, uint32_t width, uint32_t height);

// PNG or ICO by the leading bytes; anything else, and any damage, is a clear error.
std::expected<RgbaImage, std::string> decode_image(std::span<const uint8_t> bytes);

}  // namespace kavet::framework
