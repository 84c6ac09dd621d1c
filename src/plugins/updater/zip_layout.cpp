/*
 * Reads a zip archive's end record and central directory straight from the bytes, without libzip,
 * and lists each entry's raw name, compressed size and the reach from its local header to the end
 * of its data. It also finds a pair of entries whose reaches overlap. Every read goes through
 * ArchiveBytes, and any out-of-range field or wrong signature makes the whole listing nullopt.
 */
#include "plugins/updater/zip_layout.hpp"

#include <algorithm>
#include <array>
#include <numeric>

namespace kavet::plugins::updater {
namespace {

constexpr uint32_t LOCAL_HEADER = 0x04034b50;
constexpr uint32_t DIRECTORY_ENTRY = 0x02014b50;
constexpr uint32_t END_RECORD = 0x06054b50;
constexpr uint32_t ZIP64_END_LOCATOR = 0x07064b50;
constexpr uint32_t ZIP64_END_RECORD = 0x06064b50;
constexpr uint16_t ZIP64_EXTRA = 0x0001;
constexpr uint64_t END_RECORD_SIZE = 22;
constexpr uint64_t MAX_COMMENT = 0xFFFF;

// Bounds-checked little-endian reads of the archive.
struct ArchiveBytes {
    std::span<const uint8_t> data;

    // The check compares size with size() - at only after at is known to be in range, so a huge
    // offset or size cannot wrap the sum.
    bool has(uint64_t at, uint64_t size) const { return at <= data.size() && size <= data.size() - at; }
    // Reads are unchecked, so callers test has first. Bytes are combined from the last one down;
    // for example, bytes 01 02 give 0x0201.
    uint64_t le(uint64_t at, int size) const {
        uint64_t value = 0;
        for (int i = size - 1; i >= 0; --i) value = value << 8 | data[at + static_cast<uint64_t>(i)];
        return value;
    }
};

struct Directory {
    uint64_t offset = 0;
    uint64_t count = 0;
};

// The central directory's place and entry count from the last end record whose comment fits.
std::optional<Directory> find_directory(const ArchiveBytes& b) {
    if (b.data.size() < END_RECORD_SIZE) return std::nullopt;
    const uint64_t last = b.data.size() - END_RECORD_SIZE;
    const uint64_t lowest = last > MAX_COMMENT ? last - MAX_COMMENT : 0;
    // Scans backwards from the last offset where an end record fits, no further back than the
    // largest comment allows. The first record whose comment length fits the bytes after it is
    // taken; for example, a 100-byte archive tries offsets 78 down to 0.
    for (uint64_t at = last + 1; at-- > lowest;) {
        if (b.le(at, 4) != END_RECORD || !b.has(at + END_RECORD_SIZE, b.le(at + 20, 2))) continue;
        Directory dir{b.le(at + 16, 4), b.le(at + 10, 2)};
        // Zip64 is followed only when the count or the offset is all ones and the locator sits
        // directly before the end record; the zip64 record then supplies both values.
        if ((dir.count == 0xFFFF || dir.offset == 0xFFFFFFFF) && at >= 20 && b.le(at - 20, 4) == ZIP64_END_LOCATOR) {
            const uint64_t record = b.le(at - 12, 8);
            if (!b.has(record, 56) || b.le(record, 4) != ZIP64_END_RECORD) return std::nullopt;
            dir = {b.le(record + 48, 8), b.le(record + 32, 8)};
        }
        return dir;
    }
    return std::nullopt;
}

// Takes the zip64 values of an entry whose 32-bit fields are all ones, in their fixed order.
bool read_zip64_extra(const ArchiveBytes& b, uint64_t extra, uint64_t size, std::array<uint64_t*, 3> fields) {
    // Walks the extra field's blocks, each an id, a length and data; a block that runs past the
    // field fails.
    for (uint64_t at = extra; b.has(at, 4) && at + 4 <= extra + size;) {
        const uint64_t id = b.le(at, 2), length = b.le(at + 2, 2);
        if (at + 4 + length > extra + size) return false;
        if (id == ZIP64_EXTRA) {
            uint64_t next = at + 4;
            for (uint64_t* field : fields) {
                // Only the all-ones fields take an 8-byte value, in the order size, compressed
                // size, local offset, and a skipped field takes no room. For example, when only
                // the offset is all ones, the block's first 8 bytes are the offset.
                if (*field != 0xFFFFFFFF) continue;
                if (next + 8 > at + 4 + length) return false;
                *field = b.le(next, 8);
                next += 8;
            }
            return true;
        }
        at += 4 + length;
    }
    // When there is no zip64 block, any field still all ones fails.
    return std::ranges::none_of(fields, [](const uint64_t* f) { return *f == 0xFFFFFFFF; });
}

}  // namespace

std::optional<std::vector<ZipEntryPlace>> zip_entry_places(std::span<const uint8_t> archive) {
    const ArchiveBytes b{archive};
    const auto dir = find_directory(b);
    if (!dir) return std::nullopt;
    std::vector<ZipEntryPlace> places;
    uint64_t at = dir->offset;
    for (uint64_t i = 0; i < dir->count; ++i) {
        // 46 and 30 bytes are the fixed parts of a central directory header and of a local header;
        // the name, extra field and comment follow them.
        if (!b.has(at, 46) || b.le(at, 4) != DIRECTORY_ENTRY) return std::nullopt;
        const uint64_t name_size = b.le(at + 28, 2), extra_size = b.le(at + 30, 2), comment_size = b.le(at + 32, 2);
        if (!b.has(at + 46, name_size + extra_size + comment_size)) return std::nullopt;
        uint64_t size = b.le(at + 24, 4), compressed = b.le(at + 20, 4), local = b.le(at + 42, 4);
        if (!read_zip64_extra(b, at + 46 + name_size, extra_size, {&size, &compressed, &local})) return std::nullopt;
        if (!b.has(local, 30) || b.le(local, 4) != LOCAL_HEADER) return std::nullopt;
        // The data starts after the local header's own name and extra lengths, which may differ
        // from the directory's.
        const uint64_t data = local + 30 + b.le(local + 26, 2) + b.le(local + 28, 2);
        if (!b.has(data, compressed)) return std::nullopt;
        places.push_back({std::string(reinterpret_cast<const char*>(archive.data() + at + 46), name_size), compressed,
                          local, data + compressed});
        at += 46 + name_size + extra_size + comment_size;
    }
    return places;
}

std::optional<std::pair<size_t, size_t>> first_overlap(const std::vector<ZipEntryPlace>& places) {
    std::vector<size_t> order(places.size());
    std::iota(order.begin(), order.end(), size_t{0});
    // Once the entries are sorted by start, checking each one against the one before it is enough:
    // if any entry starts before an earlier one ends, so does the entry right after that earlier
    // one.
    std::ranges::sort(order, [&](size_t a, size_t b) { return places[a].begin < places[b].begin; });
    // For example, [30,100) and [80,150) overlap because 80 < 100; the pair comes back with the
    // lower archive index first.
    for (size_t i = 1; i < order.size(); ++i)
        if (places[order[i]].begin < places[order[i - 1]].end)
            return std::pair{std::min(order[i - 1], order[i]), std::max(order[i - 1], order[i])};
    return std::nullopt;
}

}  // namespace kavet::plugins::updater
