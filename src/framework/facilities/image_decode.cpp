/*
 * Decodes PNG and ICO bytes into top-to-bottom RGBA pixels. decode_image picks the format from the
 * leading bytes. An ICO goes to decode_ico, which picks one directory entry and hands its bytes to
 * decode_png or decode_dib, depending on whether the entry starts with the PNG signature. Every
 * path calls check_dimensions with the header's width and height before it allocates any pixel
 * memory. Failures come back as readable messages inside std::expected and are never thrown.
 */
#include "framework/facilities/image_decode.hpp"

#if __has_include(<png.h>)
#include <png.h>
#define KAVET_HAS_LIBPNG 1
#endif

#include <algorithm>
#include <cstring>

namespace kavet::framework {

namespace {

using Decoded = std::expected<RgbaImage, std::string>;

constexpr uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Matches the fixed 8-byte PNG signature; shorter input is never a PNG.
bool is_png(std::span<const uint8_t> bytes) {
    return bytes.size() >= 8 && std::memcmp(bytes.data(), PNG_SIGNATURE, 8) == 0;
}

// An icon directory starts with a reserved zero word and then type 1. Six bytes are required so
// that decode_ico can read the image count at offset 4.
bool is_ico(std::span<const uint8_t> bytes) {
    return bytes.size() >= 6 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1 && bytes[3] == 0;
}

// Little-endian readers. They do no bounds checking, so each caller must first make sure that at +
// 2 or at + 4 bytes exist.
uint16_t u16(std::span<const uint8_t> b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
uint32_t u32(std::span<const uint8_t> b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Both bounds use 64-bit arithmetic. 4096 x 4096 x 4 is exactly MAX_IMAGE_BYTES and passes,
// because the test is strictly greater; 4097 x 4096 is refused.
std::expected<void, std::string> check_dimensions(uint64_t width, uint64_t height) {
    if (width == 0 || height == 0) return std::unexpected("the image has no pixels (" + std::to_string(width) + " x " +
                                                          std::to_string(height) + ")");
    if (width * height * 4 > MAX_IMAGE_BYTES)
        return std::unexpected("the image is too large: " + std::to_string(width) + " x " + std::to_string(height) +
                               " pixels, at most " + std::to_string(MAX_IMAGE_BYTES / 4) + " pixels are accepted");
    return {};
}

#ifndef KAVET_HAS_LIBPNG
Decoded decode_png(std::span<const uint8_t>) {
    return std::unexpected(std::string("PNG images cannot be read by this build"));
}
#else
Decoded decode_png(std::span<const uint8_t> bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        return std::unexpected(std::string("the PNG image cannot be read: ") + image.message);
    // The header alone says how much memory the pixels need: refuse before taking it.
    if (auto ok = check_dimensions(image.width, image.height); !ok) {
        png_image_free(&image);
        return std::unexpected(ok.error());
    }
    // The format must be set before PNG_IMAGE_SIZE, because the macro sizes the buffer from it:
    // width x height x 4 for RGBA.
    image.format = PNG_FORMAT_RGBA;
    RgbaImage out{std::vector<uint8_t>(PNG_IMAGE_SIZE(image)), image.width, image.height};
    // A row stride of 0 lets libpng use the packed stride, top row first, which matches
    // RgbaImage's layout.
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr))
        return std::unexpected(std::string("the PNG image is damaged: ") + image.message);
    return out;
}
#endif

// One image of an icon file stored as a bitmap: a BITMAPINFOHEADER, the palette, the colour rows and
// the 1-bit transparency mask, rows bottom to top, the header's height counting both.
Decoded decode_dib(std::span<const uint8_t> data) {
    // 40 bytes is the smallest header whose fields (size, width, height, bit count, compression,
    // colours used) are read below.
    if (data.size() < 40) return std::unexpected(std::string("the icon's bitmap header is cut short"));
    const uint32_t header_size = u32(data, 0);
    const auto width = static_cast<int32_t>(u32(data, 4));
    const auto double_height = static_cast<int32_t>(u32(data, 8));
    const uint16_t bits = u16(data, 14);
    const uint32_t compression = u32(data, 16);
    const uint32_t colours_used = u32(data, 32);
    if (header_size < 40 || header_size > data.size())
        return std::unexpected("the icon's bitmap header has an invalid size of " + std::to_string(header_size));
    // Only uncompressed data, or BI_BITFIELDS on 32-bit pixels, is accepted. Bitfields pixels are
    // still read as fixed B, G, R, A bytes.
    if (compression != 0 && !(compression == 3 && bits == 32))
        return std::unexpected("the icon's bitmap uses compression " + std::to_string(compression) +
                               ", which is not supported");
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
        return std::unexpected("the icon's bitmap has " + std::to_string(bits) + " bits per pixel, which is not supported");
    // INT32_MIN is refused because its negation would not fit in int32_t. A negative height means
    // the rows are stored top to bottom.
    if (width <= 0 || double_height == 0 || double_height == INT32_MIN)
        return std::unexpected("the icon's bitmap has an invalid size");
    const bool top_down = double_height < 0;
    const uint64_t w = uint64_t(width);
    // The header height covers colour rows plus mask rows. Example: a 32x32 icon stores 64 (or
    // -64), so h = 32.
    const uint64_t h = uint64_t(top_down ? -int64_t(double_height) : double_height) / 2;
    if (auto ok = check_dimensions(w, h); !ok) return std::unexpected(ok.error());

    // Palettes exist only up to 8 bits. colours_used of 0 means the full 1 << bits, and larger
    // counts are capped: 300 at 8 bits gives 256.
    const uint64_t palette_size = bits <= 8 ? (colours_used ? std::min<uint64_t>(colours_used, 1u << bits) : 1u << bits) : 0;
    // BI_BITFIELDS keeps its three colour masks after a plain 40-byte header, inside the larger ones.
    const uint64_t palette_at = header_size + (compression == 3 && header_size == 40 ? 12 : 0);
    const uint64_t pixels_at = palette_at + palette_size * 4;
    // Rows are padded to 4 bytes. Example: w = 32 at 4 bits gives (128 + 31) / 32 * 4 = 16 bytes.
    // The mask uses 1 bit per pixel, so the same width gives 4 bytes.
    const uint64_t stride = (w * bits + 31) / 32 * 4;
    const uint64_t mask_stride = (w + 31) / 32 * 4;
    const uint64_t mask_at = pixels_at + stride * h;
    // mask_at covers header, palette and every colour row, so this one check keeps every palette
    // and pixel read below inside the entry.
    if (mask_at > data.size())
        return std::unexpected("the icon's bitmap is cut short: its pixels need " + std::to_string(mask_at) +
                               " bytes, the entry has " + std::to_string(data.size()));
    // The mask is optional. If it does not fit, the colour pixels are kept as decoded.
    const bool has_mask = mask_at + mask_stride * h <= data.size();

    RgbaImage out{std::vector<uint8_t>(w * h * 4), uint32_t(w), uint32_t(h)};
    bool any_alpha = false;
    for (uint64_t row = 0; row < h; ++row) {
        // Bottom-up bitmaps store the last output row first.
        const uint64_t source_row = top_down ? row : h - 1 - row;
        const uint8_t* line = data.data() + pixels_at + source_row * stride;
        uint8_t* to = out.rgba.data() + row * w * 4;
        for (uint64_t x = 0; x < w; ++x, to += 4) {
            if (bits >= 24) {
                const uint8_t* p = line + x * (bits / 8);
                // Stored bytes are blue, green, red (and alpha); they are swapped into RGBA order.
                to[0] = p[2], to[1] = p[1], to[2] = p[0], to[3] = bits == 32 ? p[3] : 255;
                any_alpha |= bits == 32 && p[3] != 0;
                continue;
            }
            const uint64_t bit = x * bits;
            // The leftmost pixel sits in the high bits. Example at 4 bits: x = 2 gives bit 8, so
            // byte 1 shifted right by 4 (high nibble); x = 3 gives shift 0 (low nibble).
            const unsigned index = (line[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
            // An index past the stored palette becomes black instead of reading beyond it.
            if (index >= palette_size) {
                to[0] = to[1] = to[2] = 0;
            } else {
                const uint8_t* c = data.data() + palette_at + index * 4;
                to[0] = c[2], to[1] = c[1], to[2] = c[0];
            }
            to[3] = 255;
        }
    }
    // The mask makes pixels transparent, unless 32-bit pixels carry an alpha channel of their own.
    if (has_mask && !any_alpha) {
        for (uint64_t row = 0; row < h; ++row) {
            const uint64_t source_row = top_down ? row : h - 1 - row;
            const uint8_t* mask = data.data() + mask_at + source_row * mask_stride;
            for (uint64_t x = 0; x < w; ++x)
                if (mask[x / 8] & (0x80 >> (x % 8))) out.rgba[(row * w + x) * 4 + 3] = 0;
        }
    }
    return out;
}

Decoded decode_ico(std::span<const uint8_t> bytes) {
    const uint16_t count = u16(bytes, 4);
    if (count == 0) return std::unexpected(std::string("the icon file holds no image"));
    // Each directory entry is 16 bytes after the 6-byte header. The whole directory must be
    // present before any entry is read.
    if (6 + uint64_t(count) * 16 > bytes.size())
        return std::unexpected("the icon file's directory names " + std::to_string(count) +
                               " images but the file ends inside it");
    // The largest image, then the one with the most colour bits.
    size_t best = 0;
    uint64_t best_rank = 0;
    for (size_t i = 0; i < count; ++i) {
        const size_t at = 6 + i * 16;
        // A width or height byte of 0 stands for 256.
        const uint64_t w = bytes[at] ? bytes[at] : 256;
        const uint64_t h = bytes[at + 1] ? bytes[at + 1] : 256;
        // Area dominates and the bit count at offset 6 breaks ties. Example: two 48x48 entries at
        // 8 and 32 bits rank 2304 << 16 | 8 and 2304 << 16 | 32, so the 32-bit one wins. Equal
        // ranks keep the earlier entry, and the first entry always beats the initial 0.
        const uint64_t rank = (w * h) << 16 | u16(bytes, at + 6);
        if (rank > best_rank) best = i, best_rank = rank;
    }
    const size_t at = 6 + best * 16;
    const uint64_t size = u32(bytes, at + 8);
    const uint64_t offset = u32(bytes, at + 12);
    // The image data must lie past the directory and within the file; the 64-bit sum cannot wrap.
    if (size == 0 || offset < 6 + uint64_t(count) * 16 || offset + size > bytes.size())
        return std::unexpected("the icon file's directory entry " + std::to_string(best + 1) +
                               " points outside the file (" + std::to_string(size) + " bytes at offset " +
                               std::to_string(offset) + " of " + std::to_string(bytes.size()) + ")");
    const auto data = bytes.subspan(offset, size);
    // Entries can embed a whole PNG; everything else is read as a bitmap.
    return is_png(data) ? decode_png(data) : decode_dib(data);
}

}  // namespace

// Checks RGBA handed in from outside against the same size limits. Example: a 2 x 3 image needs
// exactly 24 bytes.
std::expected<void, std::string> check_rgba_size(uint64_t byte_count, uint32_t width, uint32_t height) {
    if (auto ok = check_dimensions(width, height); !ok) return ok;
    const uint64_t expected = uint64_t(width) * height * 4;
    if (byte_count != expected)
        return std::unexpected("the RGBA data has " + std::to_string(byte_count) + " bytes, but a " +
                               std::to_string(width) + " x " + std::to_string(height) + " image needs " +
                               std::to_string(expected));
    return {};
}

std::expected<RgbaImage, std::string> decode_image(std::span<const uint8_t> bytes) {
    if (is_png(bytes)) return decode_png(bytes);
    if (is_ico(bytes)) return decode_ico(bytes);
    return std::unexpected(std::string("the bytes are not an image in a known format (PNG or ICO)"));
}

}  // namespace kavet::framework
