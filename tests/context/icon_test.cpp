/*
 * Checks the compiled-in default window icon. Its RGBA buffer must be 32 by 32 with transparent
 * corners and an opaque centre. It must hold a thin stroke of one colour and equal, byte for byte,
 * the 32-pixel image in icons/icon.ico. A small ICO directory reader splits that file into its
 * images, and libpng's simplified API decodes each one to RGBA for the comparison.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "context/default_icon.hpp"

namespace kavet::context {
namespace {

// Rows are DEFAULT_WINDOW_ICON_SIZE pixels of 4 bytes each, with alpha at offset 3. On the 32-wide
// tile, (1, 2) reads index (2 * 32 + 1) * 4 + 3 = 263.
uint8_t alpha_at(uint32_t x, uint32_t y) {
    return DEFAULT_WINDOW_ICON_RGBA[(y * DEFAULT_WINDOW_ICON_SIZE + x) * 4 + 3];
}

TEST(DefaultIcon, IsAnOpaqueTileWithTransparentCorners) {
    // Checked at compile time: 32 * 32 * 4 = 4096.
    static_assert(DEFAULT_WINDOW_ICON_RGBA.size() == 4096);
    const uint32_t last = DEFAULT_WINDOW_ICON_SIZE - 1;
    EXPECT_EQ(DEFAULT_WINDOW_ICON_SIZE * DEFAULT_WINDOW_ICON_SIZE * 4, DEFAULT_WINDOW_ICON_RGBA.size());
    for (auto [x, y] : {std::pair{0u, 0u}, {last, 0u}, {0u, last}, {last, last}}) {
        EXPECT_EQ(alpha_at(x, y), 0) << x << "," << y;
    }
    // The central 16 by 16 block, pixels 8 through 23 on both axes, must be fully opaque.
    for (uint32_t y = 8; y < 24; ++y) {
        for (uint32_t x = 8; x < 24; ++x) EXPECT_EQ(alpha_at(x, y), 255) << x << "," << y;
    }
}

TEST(DefaultIcon, HoldsTheLetterInVioletBlue) {
    size_t letter = 0;
    for (size_t i = 0; i < DEFAULT_WINDOW_ICON_RGBA.size(); i += 4) {
        const uint8_t* p = &DEFAULT_WINDOW_ICON_RGBA[i];
        // Only pixels matching all four channels exactly are counted.
        if (p[0] == 77 && p[1] == 51 && p[2] == 255 && p[3] == 255) ++letter;
    }
    // A stroke about two pixels thick: a few dozen solid pixels, far from the whole tile.
    EXPECT_GT(letter, 30u);
    EXPECT_LT(letter, 200u);
}

struct IcoImage {
    uint32_t size;
    uint16_t bits;
    std::string data;
};

// Reads n bytes at `at` as a little-endian value without bounds checks, so callers check sizes
// first.
uint32_t le(const std::string& s, size_t at, size_t n) {
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= uint32_t(uint8_t(s[at + i])) << (8 * i);
    return v;
}

std::vector<IcoImage> read_ico(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string file{std::istreambuf_iterator<char>(in), {}};
    std::vector<IcoImage> images;
    // An ICO header starts with a reserved word of 0 and a type of 1; any other file gives no
    // images.
    if (file.size() < 6 || le(file, 0, 2) != 0 || le(file, 2, 2) != 1) return images;
    for (uint32_t i = 0; i < le(file, 4, 2); ++i) {
        // Directory entries are 16 bytes each after the 6-byte header, so the third image's entry
        // starts at 6 + 32 = 38.
        const size_t entry = 6 + 16 * i;
        if (entry + 16 > file.size()) return {};
        const uint32_t side = le(file, entry, 1);
        const uint32_t length = le(file, entry + 8, 4);
        const uint32_t offset = le(file, entry + 12, 4);
        // Comparing length with the bytes left after the offset avoids overflow in offset +
        // length. One bad entry discards every image.
        if (offset > file.size() || length > file.size() - offset) return {};
        // A width byte of 0 stands for 256 in the ICO format. The bit depth is the 16-bit field at
        // entry offset 6.
        images.push_back({side == 0 ? 256 : side, uint16_t(le(file, entry + 6, 2)), file.substr(offset, length)});
    }
    return images;
}

// Decodes a PNG to 8-bit RGBA; `width` and `height` receive its size.
std::vector<uint8_t> decode_png(const std::string& data, uint32_t& width, uint32_t& height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) return {};
    // The output format is set after the header is read and before finishing, which makes libpng
    // convert to 8-bit RGBA.
    image.format = PNG_FORMAT_RGBA;
    width = image.width;
    height = image.height;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    // A row stride of 0 asks for tightly packed rows, matching the width * 4 layout of the
    // compiled buffer.
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
    return pixels;
}

TEST(DefaultIcon, ProgramIconFileHoldsTheSameImages) {
    const auto images = read_ico(std::string(KAVET_SOURCE_DIR) + "/icons/icon.ico");
    ASSERT_EQ(images.size(), 6u);
    // The sizes are listed in the order the file stores its images.
    const uint32_t expected_sizes[] = {32, 16, 24, 48, 64, 256};
    for (size_t i = 0; i < images.size(); ++i) {
        EXPECT_EQ(images[i].size, expected_sizes[i]) << i;
        EXPECT_EQ(images[i].bits, 32) << i;
        uint32_t width = 0, height = 0;
        const auto pixels = decode_png(images[i].data, width, height);
        ASSERT_FALSE(pixels.empty()) << "image " << i << " is no PNG";
        EXPECT_EQ(width, expected_sizes[i]);
        EXPECT_EQ(height, expected_sizes[i]);
        // Only the first, 32-pixel image is compared with the compiled-in buffer.
        if (i == 0) {
            EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), DEFAULT_WINDOW_ICON_RGBA.begin(),
                                   DEFAULT_WINDOW_ICON_RGBA.end()))
                << "the 32 x 32 image of icon.ico differs from the compiled-in icon";
        }
    }
}

}  // namespace
}  // namespace kavet::context
