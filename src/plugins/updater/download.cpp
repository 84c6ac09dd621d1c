/*
 * Builds the request options for a package download, then chains fetching, signature checking and
 * installing, returning the first step's error unchanged. download_update fetches the whole body
 * through fetch_package and passes it on only once verify_package accepts it against the update's
 * signature and the settings' public key. download_and_install_update runs download_update and
 * then install_package. Both run inside without_allocation_failure, so running out of memory ends
 * them with an Io error.
 */
#include "plugins/updater/download.hpp"

#include <algorithm>
#include <cctype>

#include "plugins/updater/verify.hpp"

namespace kavet::plugins::updater {
namespace {

bool is_accept(const http::Header& header) {
    // ranges::equal also compares lengths, so "ACCEPT" matches but "Accept-Encoding" does not;
    // only the header's characters are lowered, because the literal is lower case already.
    return std::ranges::equal(header.first, std::string_view("accept"),
                              [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

http::RequestOptions download_options(const AvailableUpdate& update) {
    http::RequestOptions options;
    options.headers = update.headers;
    // A caller's own Accept in any letter case is kept as the only one.
    if (std::ranges::none_of(update.headers, is_accept)) options.headers.emplace_back("Accept", "application/octet-stream");
    options.user_agent = std::string(UPDATER_USER_AGENT);
    options.proxy = update.proxy;
    options.timeout = update.timeout;
    // A package is compressed already: a content coding on top of it could only inflate it.
    options.decode_content = false;
    return options;
}

}  // namespace

std::expected<std::vector<uint8_t>, UpdaterError> download_update(const AvailableUpdate& update,
                                                                  const ChunkProgress& on_chunk,
                                                                  const DownloadFinished& on_finish) {
    return without_allocation_failure([&]() -> std::expected<std::vector<uint8_t>, UpdaterError> {
        auto package = fetch_package(update.download_url.href(), download_options(update), on_chunk, on_finish);
        if (!package) return std::unexpected(package.error());
        // The signature is checked only after the whole body is in memory, so a package that fails
        // it is never returned.
        if (auto verified = verify_package(*package, update.signature, update.settings.pubkey); !verified)
            return std::unexpected(verified.error());
        return package;
    });
}

std::expected<void, UpdaterError> download_and_install_update(const AvailableUpdate& update,
                                                              const ChunkProgress& on_chunk,
                                                              const DownloadFinished& on_finish,
                                                              const HandOver& hand_over) {
    return without_allocation_failure([&]() -> std::expected<void, UpdaterError> {
        auto package = download_update(update, on_chunk, on_finish);
        if (!package) return std::unexpected(package.error());
        // Reached only with a package that passed verification.
        return install_package(update, *package, hand_over);
    });
}

}  // namespace kavet::plugins::updater
