// Unpacking of a zip package with libzip into a new folder. Every entry must land inside the folder:
// an absolute path, a ".." step or a drive letter (with "\" read as a separator too) fails the whole
// unpacking before anything is written, and so do entries that share their data in the archive and
// entries that together declare more than MAX_UNPACKED_SIZE.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>

#include "plugins/updater/error.hpp"

namespace kavet::plugins::updater {

// The most a package may unpack to, all entries together.
inline constexpr uint64_t MAX_UNPACKED_SIZE = uint64_t{1} << 30;

// True when the entry name stays inside the folder it is unpacked into.
bool zip_entry_stays_inside(std::string_view name);

// Unpacks `package` whole into the existing folder `dir`. Fails with Extract when the archive cannot be
// read, an entry would land outside `dir`, or an entry cannot be read or written; the entry being
// written then is removed again, entries already finished stay. An entry that inflates past the size
// its header declares fails at that size.
std::expected<void, UpdaterError> extract_zip(std::span<const uint8_t> package, const std::filesystem::path& dir,
                                              uint64_t max_unpacked = MAX_UNPACKED_SIZE);

}  // namespace kavet::plugins::updater
