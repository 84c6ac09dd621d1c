// Downloading, verifying and installing an available update: the package fetched whole into memory
// with progress callbacks, checked against the settings' minisign public key, then handed to its
// installer. Runs on the calling thread (the update task's worker) and blocks while it downloads.
#pragma once

#include <expected>

#include "plugins/updater/check.hpp"
#include "plugins/updater/download_parts.hpp"
#include "plugins/updater/error.hpp"
#include "plugins/updater/install.hpp"

namespace kavet::plugins::updater {

// GET of the update's address (as below), `on_chunk` per chunk and `on_finish` once, then
// verify_package: the verified package. Fails with HttpClient, Network, Base64, SignatureUtf8 or Minisign.
std::expected<std::vector<uint8_t>, UpdaterError> download_update(const AvailableUpdate& update,
                                                                  const ChunkProgress& on_chunk,
                                                                  const DownloadFinished& on_finish);

// GET of the update's address (Accept "application/octet-stream" unless its extra headers hold an
// Accept, the updater's User-Agent, its proxy, no content coding asked for nor decoded, at most
// MAX_PACKAGE_SIZE bytes), `on_chunk` per chunk and `on_finish` once, then
// verify_package and install_package. Fails with HttpClient, Network, Base64, SignatureUtf8,
// Minisign, Extract, Io (also when memory runs out), BinaryNotFoundInArchive or InvalidUpdaterFormat;
// no exception of the updater escapes. After a successful
// hand-over the process has ended, unless `hand_over.exit` returns.
std::expected<void, UpdaterError> download_and_install_update(const AvailableUpdate& update,
                                                              const ChunkProgress& on_chunk,
                                                              const DownloadFinished& on_finish,
                                                              const HandOver& hand_over = HandOver::system());

}  // namespace kavet::plugins::updater
