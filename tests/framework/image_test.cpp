/*
 * Tests image decoding, the RGBA size check, the resource table and the "image" facility as the
 * page calls it. Helpers build byte streams in memory: a PNG holding only a header, so a declared
 * size can be tested without pixels, and a 2 x 2 icon whose directory fields can disagree with the
 * file. Decoding tests compare width, height and RGBA bytes, or look for a phrase in the error.
 * Facility tests go through a FakeApp: an image made by one command is reached by later ones
 * through the resource id it answered, until the resources facility closes it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <sys/stat.h>
#include <unistd.h>

#include "framework/facilities/image_decode.hpp"
#include "framework/facilities/resources.hpp"
#include "framework/fake/facility_calls.hpp"

namespace kavet::framework {
namespace {

using Bytes = std::vector<uint8_t>;
using fake::call_facility;
using fake::FakeApp;
using nlohmann::json;

// A file that cannot be opened yields an empty vector, since the stream iterator then starts at
// its end.
Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Most significant byte first, as PNG stores lengths, sizes and CRCs: 0x01020304 becomes 01 02 03
// 04.
void put32be(Bytes& b, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(uint8_t(v >> shift));
}
// Least significant byte first, as the icon directory and bitmap header store fields: 0x0102
// becomes 02 01.
void put16le(Bytes& b, uint16_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); }
void put32le(Bytes& b, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) b.push_back(uint8_t(v >> shift));
}

// Bitwise CRC with no table, so each chunk built below carries a checksum that matches its bytes.
uint32_t crc32(const uint8_t* data, size_t size) {
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the constant is
        // XORed in only then, without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

// A PNG of a header (IHDR), no pixel data and an end chunk: enough to learn the size it declares.
Bytes png_header_only(uint32_t width, uint32_t height) {
    Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // Writes the length of the data alone, then type and data, then a CRC over type and data only;
    // that is why start is taken after the length.
    auto chunk = [&](const char* type, const Bytes& data) {
        put32be(png, uint32_t(data.size()));
        const size_t start = png.size();
        png.insert(png.end(), type, type + 4);
        png.insert(png.end(), data.begin(), data.end());
        put32be(png, crc32(png.data() + start, png.size() - start));
    };
    Bytes ihdr;
    put32be(ihdr, width);
    put32be(ihdr, height);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA
    chunk("IHDR", ihdr);
    // An empty IDAT: the header declares a size but there is no pixel data, so a decoder's answer
    // comes from the size or the missing data.
    chunk("IDAT", {});
    chunk("IEND", {});
    return png;
}

// An icon file with one 2 x 2 image stored as a 32-bit bitmap; `directory` may lie about the image.
Bytes ico_2x2(uint32_t claimed_size = 0, uint32_t claimed_offset = 22, uint16_t count = 1) {
    Bytes dib;
    put32le(dib, 40);
    put32le(dib, 2);
    put32le(dib, 4);  // both halves: colour rows and mask rows
    put16le(dib, 1);
    put16le(dib, 32);
    // The six remaining 4-byte fields are zero: 16 + 24 = 40 bytes, as the first field states.
    for (int i = 0; i < 6; ++i) put32le(dib, 0);
    // Rows bottom to top, pixels as blue, green, red, alpha.
    dib.insert(dib.end(), {0, 0, 255, 255, 0, 255, 0, 128});   // bottom row: red, half-transparent green
    dib.insert(dib.end(), {255, 0, 0, 255, 10, 20, 30, 0});    // top row: blue, transparent
    dib.insert(dib.end(), 8, 0);                               // mask rows (4 bytes each)
    Bytes ico;
    // Reserved 0, type 1, then the entry count, which tests set to 0 or far past the one entry
    // present.
    put16le(ico, 0);
    put16le(ico, 1);
    put16le(ico, count);
    ico.insert(ico.end(), {2, 2, 0, 0});
    put16le(ico, 1);
    put16le(ico, 32);
    put32le(ico, claimed_size ? claimed_size : uint32_t(dib.size()));
    put32le(ico, claimed_offset);
    ico.insert(ico.end(), dib.begin(), dib.end());
    return ico;
}

// Ids count up past closed ones; close drops only the table's shared_ptr, so first.use_count()
// falls back to 1 while this test still holds it.
TEST(ResourceTable, IdsAreNeverReusedAndClosingDropsOnlyTheTablesHold) {
    ResourceTable table;
    auto first = std::make_shared<Resource>();
    const ResourceId a = table.add(first);
    const ResourceId b = table.add(std::make_shared<Resource>());
    EXPECT_EQ(b, a + 1);
    EXPECT_TRUE(table.close(a));
    EXPECT_FALSE(table.close(a)) << "a second close finds nothing";
    EXPECT_EQ(table.add(std::make_shared<Resource>()), b + 1) << "a closed id is not handed out again";
    EXPECT_EQ(first.use_count(), 1) << "whoever else holds the object keeps it";
    // An object that is open again gets a new id; one that is open keeps its own.
    EXPECT_EQ(table.id_of(first, a), b + 2);
    EXPECT_EQ(table.id_of(first, b + 2), b + 2);
}

// 32 x 32 x 4 = 4096, so 4095 and 4097 fail; zero width or height fails as no pixels. In the last
// two rows the count matches exactly (100000 x 100000 x 4 = 4e10), yet both are too large; bytes
// is 64-bit so those counts do not wrap.
TEST(ImageSize, RgbaByteCountMustMatchWidthTimesHeightTimesFour) {
    struct Case {
        uint64_t bytes;
        uint32_t width, height;
        const char* error;  // a part of it; null when accepted
    } cases[] = {
        {4096, 32, 32, nullptr},
        {4, 1, 1, nullptr},
        {4095, 32, 32, "has 4095 bytes, but a 32 x 32 image needs 4096"},
        {4097, 32, 32, "needs 4096"},
        {0, 0, 0, "no pixels"},
        {0, 0, 5, "no pixels"},
        {uint64_t(100000) * 100000 * 4, 100000, 100000, "too large"},
        {uint64_t(UINT32_MAX) * 4, UINT32_MAX, 1, "too large"},
    };
    for (const auto& c : cases) {
        auto checked = check_rgba_size(c.bytes, c.width, c.height);
        if (!c.error) {
            EXPECT_TRUE(checked) << c.width << "x" << c.height << ": " << checked.error();
        } else {
            // ASSERT so that error() is never read from an accepted result.
            ASSERT_FALSE(checked) << c.width << "x" << c.height;
            EXPECT_NE(checked.error().find(c.error), std::string::npos) << checked.error();
        }
    }
}

TEST(DecodeImage, TheProgramIconDecodesToThe4096BytesOfA32By32Image) {
    auto image = decode_image(read_file(KAVET_SOURCE_DIR "/icons/32x32.png"));
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, 32u);
    EXPECT_EQ(image->height, 32u);
    ASSERT_EQ(image->rgba.size(), 4096u);
    // The centre pixel (16, 16) starts at (16 * 32 + 16) * 4 = 2112, so its alpha is byte 2115.
    EXPECT_EQ(image->rgba[3], 0) << "the corner is transparent";
    EXPECT_EQ(image->rgba[(16 * 32 + 16) * 4 + 3], 255) << "the centre is opaque";
}

// The decoder is expected to pick the largest image in the file: 256 * 256 * 4 = 262144 bytes.
TEST(DecodeImage, AnIconFileGivesItsLargestImage) {
    auto image = decode_image(read_file(KAVET_SOURCE_DIR "/icons/icon.ico"));
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, 256u);
    EXPECT_EQ(image->height, 256u);
    EXPECT_EQ(image->rgba.size(), 256u * 256 * 4);
}

// The file stores the bottom row first and pixels as B, G, R, A; the output starts with the top
// row in R, G, B, A, so stored 10, 20, 30, 0 becomes 30, 20, 10, 0 and alpha 0 stays 0.
TEST(DecodeImage, AnIconBitmapIsReadBottomUpWithItsAlpha) {
    auto image = decode_image(ico_2x2());
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->rgba, (Bytes{0, 0, 255, 255, 30, 20, 10, 0, 255, 0, 0, 255, 0, 255, 0, 128}));
}

TEST(DecodeImage, HostileBytesAreRefusedClearly) {
    Bytes png = read_file(KAVET_SOURCE_DIR "/icons/32x32.png");
    // The first half of the real PNG, so the stream ends partway through its chunks.
    Bytes truncated(png.begin(), png.begin() + static_cast<ptrdiff_t>(png.size() / 2));
    Bytes flipped = png;
    flipped[png.size() / 2] ^= 0xFF;
    struct Case {
        const char* what;
        Bytes bytes;
        const char* error;
    } cases[] = {
        {"empty", {}, "not an image"},
        {"text", {'h', 'e', 'l', 'l', 'o'}, "not an image"},
        {"a PNG declaring 100000 x 100000", png_header_only(100000, 100000), "too large"},
        {"a PNG declaring 0 x 0", png_header_only(0, 0), "cannot be read"},
        {"a PNG cut in half", truncated, "damaged"},
        {"a PNG with a flipped byte", flipped, "PNG"},
        {"an icon whose entry runs past the end", ico_2x2(5000), "points outside the file"},
        {"an icon whose entry starts past the end", ico_2x2(0, 1u << 30), "points outside the file"},
        {"an icon whose entry points into the directory", ico_2x2(0, 6), "points outside the file"},
        {"an icon directory longer than the file", ico_2x2(0, 22, 4000), "the file ends inside it"},
        {"an icon with no images", ico_2x2(0, 22, 0), "holds no image"},
    };
    // In the 86-byte icon, 5000 bytes from offset 22 overrun it, 1u << 30 starts far past it,
    // offset 6 lands in the directory, and 4000 entries need 6 + 4000 * 16 bytes.
    for (const auto& c : cases) {
        auto image = decode_image(c.bytes);
        ASSERT_FALSE(image) << c.what;
        EXPECT_NE(image.error().find(c.error), std::string::npos) << c.what << ": " << image.error();
    }
}

// gtest builds a new fixture for each test, so each test gets its own FakeApp.
class ImageFacility : public testing::Test {
protected:
    FakeApp app{fake::test_context()};
    fake::CallAnswer call(std::string command, json args) {
        return call_facility(app, "image", std::move(command), std::move(args));
    }
};

// 2 x 1 x 4 = 8 bytes, as rgba gives; the answer is the resource id used as rid afterwards.
TEST_F(ImageFacility, NewFromRgbaThenSizeAndBytesUntilClosed) {
    const json rgba = json::array({1, 2, 3, 4, 5, 6, 7, 8});
    auto made = call("new", {{"rgba", rgba}, {"width", 2}, {"height", 1}});
    ASSERT_TRUE(made.ok) << made.value;
    const json rid = made.value;
    EXPECT_EQ(call("size", {{"rid", rid}}).value, (json{{"width", 2}, {"height", 1}}));
    EXPECT_EQ(call("rgba", {{"rid", rid}}).value, rgba);

    auto closed = call_facility(app, "resources", "close", {{"rid", rid}});
    EXPECT_TRUE(closed.ok) << closed.value;
    auto after = call("rgba", {{"rid", rid}});
    EXPECT_FALSE(after.ok);
    EXPECT_EQ(after.value, "resource id " + rid.dump() + " is invalid: it was never made or has been closed");
    EXPECT_FALSE(call_facility(app, "resources", "close", {{"rid", rid}}).ok) << "closing twice is refused";
}

TEST_F(ImageFacility, RefusalsNameWhatWasWrong) {
    // A named pipe that no one writes to would block a reader for good; a folder is no file either.
    const std::string pipe = std::filesystem::temp_directory_path() / ("kavet-image-pipe-" + std::to_string(getpid()));
    std::filesystem::remove(pipe);
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    struct Case {
        const char* command;
        json args;
        const char* error;
    } cases[] = {
        {"new", {{"rgba", {1, 2, 3}}, {"width", 1}, {"height", 1}}, "has 3 bytes, but a 1 x 1 image needs 4"},
        {"new", {{"rgba", {1, 2, 3, 256}}, {"width", 1}, {"height", 1}}, "invalid argument `rgba`"},
        {"new", {{"rgba", {1, 2, 3, -1}}, {"width", 1}, {"height", 1}}, "invalid argument `rgba`"},
        {"new", {{"rgba", json::array()}, {"width", 100000}, {"height", 100000}}, "too large"},
        {"new", {{"width", 1}, {"height", 1}}, "invalid argument `rgba`"},
        {"new", {{"rgba", {1, 2, 3, 4}}, {"width", -1}, {"height", 1}}, "invalid argument `width`"},
        {"from_bytes", {{"bytes", {1, 2, 3}}}, "not an image"},
        {"from_bytes", {{"bytes", "iVBORw0KGgo="}}, "invalid argument `bytes`"},
        {"from_path", {{"path", "/nonexistent/icon.png"}}, "cannot be opened"},
        {"from_path", {{"path", KAVET_SOURCE_DIR "/README.md"}}, "not an image"},
        {"from_path", {{"path", pipe}}, "is not a regular file"},
        {"from_path", {{"path", KAVET_SOURCE_DIR "/icons"}}, "is not a regular file"},
        {"rgba", {{"rid", 999999}}, "resource id 999999 is invalid"},
        {"size", {{"rid", "1"}}, "invalid argument `rid`"},
    };
    for (const auto& c : cases) {
        auto answer = call(c.command, c.args);
        ASSERT_FALSE(answer.ok) << c.command << " " << c.args;
        EXPECT_NE(answer.value.get<std::string>().find(c.error), std::string::npos) << answer.value;
    }
    // A failed ASSERT above returns before this line, leaving the pipe for the next run's remove.
    std::filesystem::remove(pipe);
}

TEST_F(ImageFacility, FromPathAndFromBytesDecodeTheIcon) {
    auto by_path = call("from_path", {{"path", KAVET_SOURCE_DIR "/icons/32x32.png"}});
    ASSERT_TRUE(by_path.ok) << by_path.value;
    const Bytes png = read_file(KAVET_SOURCE_DIR "/icons/32x32.png");
    auto by_bytes = call("from_bytes", {{"bytes", png}});
    ASSERT_TRUE(by_bytes.ok) << by_bytes.value;
    // Ids count up, so the image made second has the larger id; both decode to the same 4096
    // values.
    EXPECT_GT(by_bytes.value.get<uint32_t>(), by_path.value.get<uint32_t>());
    EXPECT_EQ(call("rgba", {{"rid", by_path.value}}).value.size(), 4096u);
    EXPECT_EQ(call("rgba", {{"rid", by_path.value}}).value, call("rgba", {{"rid", by_bytes.value}}).value);
}

TEST_F(ImageFacility, AnIdOfAnotherKindIsNotAnImage) {
    auto menu = call_facility(app, "menu", "new", {{"kind", "Menu"}, {"options", json::object()}});
    ASSERT_TRUE(menu.ok) << menu.value;
    // menu.new answers [rid, id]; the rid is a live resource of another kind, refused by name
    // rather than as unknown.
    auto answer = call("size", {{"rid", menu.value[0]}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, "resource id " + menu.value[0].dump() + " is not an image");
}

}  // namespace
}  // namespace kavet::framework
