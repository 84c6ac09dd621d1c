#include "framework/facilities/image.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "framework/app.hpp"
#include "framework/facilities/args.hpp"

namespace kavet::framework {

namespace {

using nlohmann::json;
using Answer = std::expected<json, std::string>;

// The largest image file that from_path reads: an encoded image is never larger than its pixels.
constexpr uint64_t MAX_IMAGE_FILE_BYTES = MAX_IMAGE_BYTES;

std::string quoted(const std::string& path) { return json(path).dump(-1, ' ', false, json::error_handler_t::replace); }

std::expected<std::vector<uint8_t>, std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected("the image file " + quoted(path) + " cannot be opened: " + std::strerror(errno));
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0) return std::unexpected("the image file " + quoted(path) + " cannot be read");
    if (uint64_t(size) > MAX_IMAGE_FILE_BYTES)
        return std::unexpected("the image file " + quoted(path) + " is too large (" + std::to_string(size) + " bytes)");
    in.seekg(0);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size))
        return std::unexpected("the image file " + quoted(path) + " cannot be read");
    return bytes;
}

class ImageFacility : public Plugin {
public:
    std::string_view name() const override { return IMAGE_FACILITY; }

    std::expected<void, std::string> initialize(AppHandle& app, const nlohmann::ordered_json*) override {
        table_ = resource_table(app);
        if (!table_) return std::unexpected(std::string("the image facility needs the resources facility"));
        return {};
    }

    bool handle_command(Invoke& call) override {
        const std::string& command = call.command();
        Answer answer;
        if (command == "new") answer = make(call.args());
        else if (command == "from_bytes") answer = from_bytes(call.args());
        else if (command == "from_path") answer = from_path(call.args());
        else if (command == "rgba") answer = rgba(call.args());
        else if (command == "size") answer = size(call.args());
        else return false;
        answer ? call.resolve(std::move(*answer)) : call.reject(std::move(answer.error()));
        return true;
    }

private:
    Answer keep(std::expected<RgbaImage, std::string> image) {
        if (!image) return std::unexpected(std::move(image.error()));
        return table_->add(std::make_shared<ImageResource>(std::move(*image)));
    }

    Answer make(const json& a) {
        auto width = args::unsigned_number(a, "width", UINT32_MAX);
        if (!width) return std::unexpected(width.error());
        auto height = args::unsigned_number(a, "height", UINT32_MAX);
        if (!height) return std::unexpected(height.error());
        const json& rgba = args::member(a, "rgba");
        if (!rgba.is_array()) return args::invalid("rgba", "an array of byte values");
        // The size is checked before the bytes are copied out of the call.
        if (auto ok = check_rgba_size(rgba.size(), uint32_t(*width), uint32_t(*height)); !ok)
            return std::unexpected(ok.error());
        auto bytes = byte_array(rgba, "rgba");
        if (!bytes) return std::unexpected(bytes.error());
        return keep(RgbaImage{std::move(*bytes), uint32_t(*width), uint32_t(*height)});
    }

    Answer from_bytes(const json& a) {
        auto bytes = byte_array(args::member(a, "bytes"), "bytes");
        if (!bytes) return std::unexpected(bytes.error());
        return keep(decode_image(*bytes));
    }

    Answer from_path(const json& a) {
        auto path = args::text(a, "path");
        if (!path) return std::unexpected(path.error());
        auto bytes = read_file(*path);
        if (!bytes) return std::unexpected(bytes.error());
        return keep(decode_image(*bytes));
    }

    std::expected<std::shared_ptr<ImageResource>, std::string> image(const json& a) {
        auto rid = args::unsigned_number(a, "rid", UINT32_MAX);
        if (!rid) return std::unexpected(rid.error());
        return table_->get<ImageResource>(ResourceId(*rid));
    }

    Answer rgba(const json& a) {
        auto found = image(a);
        if (!found) return std::unexpected(found.error());
        return json((*found)->image().rgba);
    }

    Answer size(const json& a) {
        auto found = image(a);
        if (!found) return std::unexpected(found.error());
        return json{{"width", (*found)->image().width}, {"height", (*found)->image().height}};
    }

    ResourceTable* table_ = nullptr;
};

}  // namespace

std::unique_ptr<Plugin> make_image_facility() { return std::make_unique<ImageFacility>(); }

IconImage ImageResource::icon() const {
    // The icon's owner pointer shares the image's life while pointing at its pixels.
    std::shared_ptr<const std::vector<uint8_t>> pixels(image_, &image_->rgba);
    return IconImage{std::span<const uint8_t>(image_->rgba), image_->width, image_->height, std::move(pixels)};
}

std::expected<std::vector<uint8_t>, std::string> byte_array(const json& value, std::string_view name) {
    if (!value.is_array()) return args::invalid(name, "an array of byte values");
    std::vector<uint8_t> bytes;
    bytes.reserve(value.size());
    for (const json& item : value) {
        const auto byte = args::as_unsigned(item);
        if (!byte || *byte > 255) return args::invalid(name, "an array of byte values (whole numbers from 0 to 255)");
        bytes.push_back(uint8_t(*byte));
    }
    return bytes;
}

}  // namespace kavet::framework
