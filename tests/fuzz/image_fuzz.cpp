// libFuzzer target for the image decoding of the image facility: any bytes must give an image whose
// size and byte count agree and stay within the bound, or an error text; never a crash, a sanitizer
// report or an allocation beyond the bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "framework/facilities/image_decode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto image = kavet::framework::decode_image(std::span(data, size));
    if (!image) {
        if (image.error().empty()) std::abort();
        return 0;
    }
    const uint64_t bytes = uint64_t(image->width) * image->height * 4;
    if (image->width == 0 || image->height == 0 || bytes > kavet::framework::MAX_IMAGE_BYTES) std::abort();
    if (image->rgba.size() != bytes) std::abort();
    return 0;
}
