#include "plugins/updater/download_parts.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <fmt/format.h>

#include <cstdint>
#include <new>
#include <stdexcept>

namespace kavet::plugins::updater {

namespace {

// The package buffer is large and written once from start to end: where the system offers transparent
// huge pages to the memory that asks for them, ask for them for every whole huge page of the buffer, so
// that filling it faults once per 2 MiB instead of once per 4 KiB. A refusal changes nothing.
void advise_huge_pages([[maybe_unused]] const std::vector<uint8_t>& package) {
#if defined(MADV_HUGEPAGE)
    constexpr uintptr_t HUGE_PAGE = uintptr_t{2} << 20;
    const auto start = reinterpret_cast<uintptr_t>(package.data());
    const uintptr_t first = (start + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const uintptr_t end = (start + package.capacity()) & ~(HUGE_PAGE - 1);
    if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#endif
}

// Room for the whole package up front, so that it is never copied while it grows; a size that cannot
// be had at once is left to ordinary growth.
void reserve_for(std::vector<uint8_t>& package, std::optional<uint64_t> total) {
    if (!total) return;
    try {
        package.reserve(static_cast<size_t>(*total));
    } catch (const std::bad_alloc&) {
        return;
    } catch (const std::length_error&) {
        return;
    }
    advise_huge_pages(package);
}

}  // namespace

std::expected<std::vector<uint8_t>, UpdaterError> fetch_package(const std::string& url,
                                                                const http::RequestOptions& options,
                                                                const ChunkProgress& on_chunk,
                                                                const DownloadFinished& on_finish,
                                                                uint64_t max_size) {
    std::vector<uint8_t> package;
    std::optional<uint64_t> total;
    std::optional<std::string> refused;  // why the body was not taken whole
    const auto on_head = [&](const http::ResponseHead& head) {
        if (!head.success()) return false;  // the body of a failed answer is not read
        total = package_total(head);
        if (total && *total > max_size) {
            refused = fmt::format("the package declares {} bytes, more than the {} bytes taken", *total, max_size);
            return false;
        }
        reserve_for(package, total);
        return true;
    };
    const auto on_body = [&](std::string_view chunk) {
        const uint64_t room = total.value_or(max_size) - package.size();
        if (chunk.size() > room) {
            refused = total ? fmt::format("the body is longer than the {} bytes its answer declares", *total)
                            : fmt::format("the package is larger than {} bytes", max_size);
            return false;
        }
        if (on_chunk) on_chunk(chunk.size(), total);
        package.insert(package.end(), chunk.begin(), chunk.end());
        return true;
    };
    auto head = http::get(url, options, on_head, on_body);
    if (refused) {
        const http::HttpError error(http::HttpError::Kind::Body, url, std::move(*refused));
        return std::unexpected(UpdaterError::http_client(error.message(), error.diag()));
    }
    if (!head) return std::unexpected(UpdaterError::http_client(head.error().message(), head.error().diag()));
    if (!head->success())
        return std::unexpected(UpdaterError::network("Download request failed with status: " +
                                                     std::to_string(head->status()) + " " +
                                                     std::string(reason_phrase(head->status()))));
    if (on_finish) on_finish();
    return package;
}

}  // namespace kavet::plugins::updater
