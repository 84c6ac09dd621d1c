// The "image" facility: images that pages make from RGBA bytes, from PNG or ICO bytes or from a file,
// kept in the resource table. Commands: new { rgba, width, height }, from_bytes { bytes },
// from_path { path } (each answers the image's resource id), rgba { rid } (the bytes as an array),
// size { rid } ({ width, height }). Byte arguments are arrays of numbers from 0 to 255.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "framework/context.hpp"
#include "framework/facilities/image_decode.hpp"
#include "framework/facilities/resources.hpp"

namespace kavet::framework {

inline constexpr std::string_view IMAGE_FACILITY = "image";

class ImageResource : public Resource {
public:
    static constexpr const char* KIND_TEXT = "an image";
    explicit ImageResource(RgbaImage image) : image_(std::make_shared<const RgbaImage>(std::move(image))) {}
    const RgbaImage& image() const { return *image_; }
    // The same pixels as a window or menu icon; they stay alive while the icon does.
    IconImage icon() const;

private:
    std::shared_ptr<const RgbaImage> image_;
};

// A JSON array of byte values; the error names the argument.
std::expected<std::vector<uint8_t>, std::string> byte_array(const nlohmann::json& value, std::string_view name);

std::unique_ptr<Plugin> make_image_facility();

}  // namespace kavet::framework
