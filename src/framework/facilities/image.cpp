/*
 * Serves the image commands. Each command that makes an image gets bytes from the call, from a
 * file or from a decoder, turns them into an RgbaImage and stores it as an ImageResource in the
 * resource table found at initialisation, answering with what the table's add returns. rgba and
 * size look the image up again by its rid. File reads go through open_regular and read_file, which
 * refuse anything but a regular file and stop once the size cap is passed. byte_array converts the
 * JSON byte arrays that pages send.
 */
#include "framework/facilities/image.hpp"

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <memory>

#ifdef _WIN32
#include <filesystem>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "framework/app.hpp"
#include "framework/facilities/args.hpp"

namespace kavet::framework {

namespace {

using nlohmann::json;
using Answer = std::expected<json, std::string>;

// The largest image file that from_path reads: an encoded image is never larger than its pixels.
constexpr uint64_t MAX_IMAGE_FILE_BYTES = MAX_IMAGE_BYTES;

// Quotes a path as JSON text for error messages, replacing bytes that are not valid UTF-8.
std::string quoted(const std::string& path) { return json(path).dump(-1, ' ', false, json::error_handler_t::replace); }

// Opens a regular file only: a named pipe, a device or a folder could block the main thread or never
// end, so the file is opened without waiting for a writer and refused unless it is a regular file.
std::expected<std::FILE*, std::string> open_regular(const std::string& path) {
    const auto cannot_open = [&] {
        return std::unexpected("the image file " + quoted(path) + " cannot be opened: " + std::strerror(errno));
    };
    const auto not_regular = [&] { return std::unexpected("the image file " + quoted(path) + " is not a regular file"); };
#ifdef _WIN32
    std::error_code error;
    if (!std::filesystem::is_regular_file(std::filesystem::path(path), error)) {
        if (error) return std::unexpected("the image file " + quoted(path) + " cannot be opened: " + error.message());
        return not_regular();
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return cannot_open();
    return file;
#else
    // O_NONBLOCK keeps open from waiting when the path is a FIFO with no writer, and the
    // regular-file check below then runs fstat on this very descriptor.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return cannot_open();
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return not_regular();
    }
    std::FILE* file = ::fdopen(fd, "rb");
    // When fdopen fails the descriptor is still owned here, so it is closed before the error is
    // reported.
    if (!file) ::close(fd);
    if (!file) return cannot_open();
    return file;
#endif
}

std::expected<std::vector<uint8_t>, std::string> read_file(const std::string& path) {
    auto file = open_regular(path);
    if (!file) return std::unexpected(file.error());
    // Closes the file on every return from the loop below, including the error returns.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(*file, &std::fclose);
    std::vector<uint8_t> bytes;
    constexpr size_t CHUNK = 64 * 1024;
    while (!std::feof(*file)) {
        const size_t at = bytes.size();
        bytes.resize(at + CHUNK);
        // The buffer grows by one chunk and then shrinks to what fread delivered, so bytes never
        // holds unread space at the checks that follow.
        bytes.resize(at + std::fread(bytes.data() + at, 1, CHUNK, *file));
        if (std::ferror(*file)) return std::unexpected("the image file " + quoted(path) + " cannot be read");
        // The size is checked after each chunk, so at most one chunk past the cap is read before
        // the file is refused.
        if (bytes.size() > MAX_IMAGE_FILE_BYTES)
            return std::unexpected("the image file " + quoted(path) + " is too large (more than " +
                                   std::to_string(MAX_IMAGE_FILE_BYTES) + " bytes)");
    }
    return bytes;
}

class ImageFacility : public Plugin {
public:
    std::string_view name() const override { return IMAGE_FACILITY; }

    std::expected<void, std::string> initialize(AppHandle& app, const nlohmann::ordered_json*) override {
        table_ = resource_table(app);
        // Without the resources facility's table, initialisation fails and no command can run.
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
        // Capping width and height at UINT32_MAX makes the uint32_t casts below exact.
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
        // An error from decode_image comes back through keep as the call's refusal.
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
        // The rid is capped at UINT32_MAX before it becomes a ResourceId; a lookup error from the
        // table is passed on as the refusal.
        auto rid = args::unsigned_number(a, "rid", UINT32_MAX);
        if (!rid) return std::unexpected(rid.error());
        return table_->get<ImageResource>(ResourceId(*rid));
    }

    Answer rgba(const json& a) {
        auto found = image(a);
        if (!found) return std::unexpected(found.error());
        // The pixel vector becomes a JSON array of numbers, one per byte.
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
        // Whole doubles pass through as_unsigned, so 255.0 is taken, while 256, -1, 1.5 or a
        // string refuse the whole array.
        if (!byte || *byte > 255) return args::invalid(name, "an array of byte values (whole numbers from 0 to 255)");
        bytes.push_back(uint8_t(*byte));
    }
    return bytes;
}

}  // namespace kavet::framework
