#include "plugins/updater/download_parts.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <fmt/format.h>

#include <cstdint>
#include <new>
#include <stdexcept>

namespace kavet::plugins::updater {

std::string_view reason_phrase(long status) {
    // The IANA HTTP status code registry.
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Content Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Content";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return "<unknown status code>";
    }
}

std::optional<uint64_t> package_total(const http::ResponseHead& head) {
    if (head.decoded()) return std::nullopt;
    const auto value = head.header("Content-Length");
    if (!value) return std::nullopt;
    for (unsigned char c : *value)
        if (!((c >= 0x20 && c <= 0x7E) || c == '\t')) return std::nullopt;
    std::string_view digits = *value;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    uint64_t total = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<uint64_t>(c - '0');
        if (total > (UINT64_MAX - digit) / 10) return std::nullopt;
        total = total * 10 + digit;
    }
    return total;
}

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
