// Where each entry of a zip archive lies in it, read from the archive's central directory (with its
// zip64 forms): the archive reader tells no entry's place, and a package whose entries share their
// data (one stream unpacked many times over) is refused by that place.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kavet::plugins::updater {

struct ZipEntryPlace {
    std::string name;          // as stored, undecoded
    uint64_t compressed = 0;   // the compressed size the directory declares
    uint64_t begin = 0;        // the entry's local header
    uint64_t end = 0;          // one past its data
};

// The entries in directory order; nullopt when the end records, a directory entry or a local header
// cannot be read or lies outside the archive.
std::optional<std::vector<ZipEntryPlace>> zip_entry_places(std::span<const uint8_t> archive);

// The first two entries (directory indexes) whose places overlap, if any.
std::optional<std::pair<size_t, size_t>> first_overlap(const std::vector<ZipEntryPlace>& places);

}  // namespace kavet::plugins::updater
