/*
 * Unpacks a zip package held in memory with libzip. The whole archive is refused before any write
 * when an entry name leaves the folder, when libzip's directory disagrees with a separate parse of
 * the same bytes, when entries share data, or when the declared sizes pass the bound. Names are
 * checked first, then the layout, then entries are written in directory order: names ending in "/"
 * become folders, and the rest go through a bounded copy. Each failure becomes an Extract error
 * whose diagnostic record is built by the helpers below.
 */
#include "plugins/updater/zip.hpp"

#include <zip.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/installer.hpp"
#include "plugins/updater/zip_layout.hpp"

namespace kavet::plugins::updater {
namespace {

namespace fs = std::filesystem;
using support::Diag;

struct ArchiveCloser {
    // zip_discard closes and frees the archive without writing any change back.
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct EntryCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

// The archive reader's error: ZipError { code: 19, message: "Not a zip archive" }.
std::unexpected<UpdaterError> zip_failure(zip_error_t* error) {
    // zip_error_code_zip is libzip's own error number, kept apart from any system error held in
    // the same zip_error_t.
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

std::unexpected<UpdaterError> overlapping_entries(std::string_view first, std::string_view second) {
    return std::unexpected(UpdaterError::extract(
        "entries share their data in the archive: " + std::string(first) + ", " + std::string(second),
        Diag::record("OverlappingEntries", {{"first", Diag::text(first)}, {"second", Diag::text(second)}})));
}

std::unexpected<UpdaterError> unreadable_directory() {
    return std::unexpected(UpdaterError::extract("the archive's directory cannot be read on its own",
                                                 Diag::raw("UnreadableDirectory")));
}

std::unexpected<UpdaterError> too_large(uint64_t declared, uint64_t bound) {
    return std::unexpected(UpdaterError::extract(
        "the archive unpacks to " + std::to_string(declared) + " bytes, more than " + std::to_string(bound),
        Diag::record("TooLarge", {{"declared", Diag::raw(std::to_string(declared))},
                                  {"bound", Diag::raw(std::to_string(bound))}})));
}

// Every entry in a place of its own, as the archive reader sees the same entries, and all of them
// together no larger than `max_unpacked`, before anything is written.
std::expected<void, UpdaterError> check_layout(zip_t* archive, std::span<const uint8_t> package, uint64_t max_unpacked) {
    const auto places = zip_entry_places(package);
    const auto count = static_cast<size_t>(zip_get_num_entries(archive, 0));
    // A failed parse or a different entry count means the two readers see different directories.
    if (!places || places->size() != count) return unreadable_directory();
    uint64_t unpacked = 0;
    for (size_t i = 0; i < count; ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        const char* raw_name = zip_get_name(archive, i, ZIP_FL_ENC_RAW);
        if (zip_stat_index(archive, i, 0, &stat) != 0 || !raw_name) return zip_failure(zip_get_error(archive));
        // Names are compared raw, before libzip converts their encoding. Each entry must also
        // agree on its compressed size and have a known uncompressed size.
        if (raw_name != (*places)[i].name || !(stat.valid & ZIP_STAT_COMP_SIZE) ||
            stat.comp_size != (*places)[i].compressed || !(stat.valid & ZIP_STAT_SIZE))
            return unreadable_directory();
        // Each size is clamped to one past the bound before it is added, and the sum is checked
        // after each entry, so the sum stays at most twice the bound plus one. For example, with a
        // bound of 1000, entries of 600 and 500 give 600, which passes, then 1100, which fails as
        // TooLarge(1100, 1000).
        unpacked += std::min<uint64_t>(stat.size, max_unpacked + 1);
        if (unpacked > max_unpacked) return too_large(unpacked, max_unpacked);
    }
    // Overlap is checked only after every entry matched, so the places' indices are also libzip's
    // indices.
    if (auto overlap = first_overlap(*places))
        return overlapping_entries((*places)[overlap->first].name, (*places)[overlap->second].name);
    return {};
}

std::expected<void, UpdaterError> extract_entry(zip_t* archive, zip_uint64_t index, const fs::path& target) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0) return zip_failure(zip_get_error(archive));
    if (!(stat.valid & ZIP_STAT_SIZE)) return zip_failure(zip_get_error(archive));
    std::error_code ec;
    // Parent folders are made for each file, since a file's folder may have no entry of its own or
    // come later.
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
        // Asking for one byte more than is left is what finds inflation past the declared size.
        // Declared 10 asks for 11: a read of 11 fails at once, while a read of 10 leaves 0 and the
        // next call asks for 1, so any further byte fails and only an empty read ends the loop.
        const auto want = static_cast<size_t>(std::min<zip_uint64_t>(buffer.size(), left + 1));
        const zip_int64_t n = zip_fread(entry.get(), buffer.data(), want);
        // A negative count is a read failure, and its error comes from the entry, not the archive.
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
    // Empty names and names starting with either slash are refused, for example "/etc/x" and "\x".
    if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
    // A letter followed by a colon, as in "C:x", is refused even with no separator after it.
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

std::expected<void, UpdaterError> extract_zip(std::span<const uint8_t> package, const fs::path& dir,
                                              uint64_t max_unpacked) {
    zip_error_t error;
    zip_error_init(&error);
    // With freep 0 the source does not free the package bytes, so `package` must stay alive while
    // the archive is open; it does, within this call.
    zip_source_t* source = zip_source_buffer_create(package.data(), package.size(), 0, &error);
    if (!source) return zip_failure(&error);
    Archive archive(zip_open_from_source(source, ZIP_RDONLY, &error));
    if (!archive) {
        // When the open fails, the source is still owned here and must be freed; after a
        // successful open the archive owns it.
        zip_source_free(source);
        auto failure = zip_failure(&error);
        zip_error_fini(&error);
        return failure;
    }
    zip_error_fini(&error);

    // Every name is checked before the layout check or any write, so one unsafe entry refuses the
    // whole archive.
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    std::vector<std::string> names;
    for (zip_int64_t i = 0; i < count; ++i) {
        // The paths use names read with flag 0, libzip's converted encoding, while check_layout
        // compares raw names.
        const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), 0);
        if (!name) return zip_failure(zip_get_error(archive.get()));
        if (!zip_entry_stays_inside(name)) return unsafe_entry(name);
        names.emplace_back(name);
    }
    if (auto layout = check_layout(archive.get(), package, max_unpacked); !layout) return layout;
    for (size_t i = 0; i < names.size(); ++i) {
        const fs::path target = dir / names[i];
        // A folder entry has no data to copy; it is created together with its parents.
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
