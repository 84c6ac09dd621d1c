// The pieces of a package download that stand on their own: what it reads from the answer's head
// (download_head.hpp), and fetching the package whole into memory with progress.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/updater/download_head.hpp"
#include "plugins/updater/error.hpp"
#include "plugins/updater/http.hpp"

namespace kavet::plugins::updater {

// The largest package taken, whatever its answer declares: the package is held whole in memory.
inline constexpr uint64_t MAX_PACKAGE_SIZE = uint64_t{512} << 20;

// Called once per received chunk with its length and the package size, when the answer gives one.
using ChunkProgress = std::function<void(size_t chunk_length, std::optional<uint64_t> total)>;
// Called once when the whole body has been received.
using DownloadFinished = std::function<void()>;

// GET `url` into one buffer, calling `on_chunk` before each chunk is appended and `on_finish` once at
// the end. A status outside 200 to 299 fails with Network before any callback; a client or transport
// failure with HttpClient, and so does a package past `max_size` (a declared length past it before the
// body is read, a body without one once it grows past it) or a body longer than its declared length.
std::expected<std::vector<uint8_t>, UpdaterError> fetch_package(const std::string& url,
                                                                const http::RequestOptions& options,
                                                                const ChunkProgress& on_chunk,
                                                                const DownloadFinished& on_finish,
                                                                uint64_t max_size = MAX_PACKAGE_SIZE);

}  // namespace kavet::plugins::updater
