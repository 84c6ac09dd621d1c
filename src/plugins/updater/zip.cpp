#include "plugins/updater/zip.hpp"

#include <zip.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/installer.hpp"

namespace kavet::plugins::updater {
namespace {

namespace fs = std::filesystem;
using support::Diag;

struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct EntryCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

// The archive reader's error: ZipError { code: 19, message: "Not a zip archive" }.
std::unexpected<UpdaterError> zip_failure(zip_error_t* error) {
    std::string message = zip_error_strerror(error);
    auto diag = Diag::record("ZipError", {{"code", Diag::raw(std::to_string(zip_error_code_zip(error)))},
                                          {"message", Diag::text(message)}});
    return std::unexpected(UpdaterError::extract(std::move(message), std::move(diag)));
}

std::unexpected<UpdaterError> unsafe_entry(std::string_view name) {
    return std::unexpected(UpdaterError::extract("entry path leaves the destination folder: " + std::string(name),
                                                 Diag::tuple("UnsafePath", {Diag::text(name)})));
}

std::unexpected<UpdaterError> write_failure(const fs::path& file, const std::error_code& code) {
    return std::unexpected(UpdaterError::extract(
        "cannot write " + file.string() + ": " + code.message(),
        Diag::tuple("Io", {Diag::record("Os", {{"code", Diag::raw(std::to_string(code.value()))},
                                               {"message", Diag::text(code.message())}})})));
}

std::unexpected<UpdaterError> oversized_entry(std::string_view name, zip_uint64_t declared) {
    return std::unexpected(UpdaterError::extract(
        "entry inflates past the size its header declares: " + std::string(name),
        Diag::record("SizeMismatch", {{"name", Diag::text(name)}, {"declared", Diag::raw(std::to_string(declared))}})));
}

std::expected<void, UpdaterError> extract_entry(zip_t* archive, zip_uint64_t index, const fs::path& target) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0) return zip_failure(zip_get_error(archive));
    if (!(stat.valid & ZIP_STAT_SIZE)) return zip_failure(zip_get_error(archive));
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return write_failure(target.parent_path(), ec);
    auto out = platform::NewFile::create(target);
    if (!out) return write_failure(target, out.error());
    Entry entry(zip_fopen_index(archive, index, 0));
    if (!entry) return zip_failure(zip_get_error(archive));
    std::array<uint8_t, 64 * 1024> buffer{};
    // Reads at most one byte past the declared size: an entry that inflates further is refused there,
    // and its file, never finished, goes again.
    zip_uint64_t left = stat.size;
    for (;;) {
        const auto want = static_cast<size_t>(std::min<zip_uint64_t>(buffer.size(), left + 1));
        const zip_int64_t n = zip_fread(entry.get(), buffer.data(), want);
        if (n < 0) return zip_failure(zip_file_get_error(entry.get()));
        if (n == 0) break;
        if (static_cast<zip_uint64_t>(n) > left) return oversized_entry(stat.name ? stat.name : "", stat.size);
        left -= static_cast<zip_uint64_t>(n);
        if (auto written = out->write(std::span(buffer.data(), static_cast<size_t>(n))); !written)
            return write_failure(target, written.error());
    }
    if (auto done = out->finish(); !done) return write_failure(target, done.error());
    return {};
}

}  // namespace

bool zip_entry_stays_inside(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
    const bool drive = name.size() >= 2 && name[1] == ':' &&
                       ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
    if (drive) return false;
    while (!name.empty()) {
        const size_t end = name.find_first_of("/\\");
        if (name.substr(0, end) == "..") return false;
        name = end == std::string_view::npos ? std::string_view() : name.substr(end + 1);
    }
    return true;
}

std::expected<void, UpdaterError> extract_zip(std::span<const uint8_t> package, const fs::path& dir) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(package.data(), package.size(), 0, &error);
    if (!source) return zip_failure(&error);
    Archive archive(zip_open_from_source(source, ZIP_RDONLY, &error));
    if (!archive) {
        zip_source_free(source);
        auto failure = zip_failure(&error);
        zip_error_fini(&error);
        return failure;
    }
    zip_error_fini(&error);

    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    std::vector<std::string> names;
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), 0);
        if (!name) return zip_failure(zip_get_error(archive.get()));
        if (!zip_entry_stays_inside(name)) return unsafe_entry(name);
        names.emplace_back(name);
    }
    for (size_t i = 0; i < names.size(); ++i) {
        const fs::path target = dir / names[i];
        if (names[i].ends_with('/')) {
            std::error_code ec;
            fs::create_directories(target, ec);
            if (ec) return write_failure(target, ec);
            continue;
        }
        if (auto done = extract_entry(archive.get(), i, target); !done) return done;
    }
    return {};
}

}  // namespace kavet::plugins::updater
