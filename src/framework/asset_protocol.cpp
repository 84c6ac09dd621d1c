/*
 * Answers embedded-asset requests. serve_asset takes the path from the address, percent-decodes it
 * and repairs it to UTF-8, then tries several keys built by key_of against the asset source and
 * returns the first body found. HTML bodies are rewritten as valid UTF-8, and content_type sniffs
 * HTML before it falls back to the requested path's extension.
 */
#include "framework/asset_protocol.hpp"

#include "support/utf8.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace kavet::framework {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%XX" becomes its byte; a "%" without two hex digits after it stays as it is.
std::string percent_decode(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        // The test needs two characters after the "%", so "%4" at the end of the text is copied
        // unchanged.
        if (in[i] == '%' && i + 2 < in.size()) {
            const int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
            if (hi >= 0 && lo >= 0) {
                // For example "%2F" gives 2*16+15 = 47, a "/", which key_of then treats as a
                // segment separator.
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += in[i];
    }
    return out;
}

// The key of a path: "/" and its non-empty segments joined by "/".
std::string key_of(std::string_view path) {
    std::string key;
    size_t start = 0;
    // Using "<=" lets the final segment be read. Empty segments are skipped, so "a//b/" gives
    // "/a/b" and "" gives "/".
    while (start <= path.size()) {
        const size_t end = std::min(path.find('/', start), path.size());
        if (end > start) key.append("/").append(path.substr(start, end - start));
        start = end + 1;
    }
    return key.empty() ? "/" : key;
}

bool is_html(const std::vector<uint8_t>& body) {
    std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
    // A UTF-8 byte order mark and leading whitespace are skipped. Fourteen characters is the
    // length of "<!doctype html", lowercased so any case matches.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    std::string head(text.substr(0, 14));
    std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
    return head.starts_with("<!doctype html") || head.starts_with("<html");
}

std::string content_type(std::string_view requested_path, const std::vector<uint8_t>& body) {
    if (is_html(body)) return "text/html";
    const size_t slash = requested_path.rfind('/');
    const size_t dot = requested_path.rfind('.');
    // A dot before the last slash belongs to a folder name, so "/v1.2/app" has no extension.
    const std::string_view ext =
        dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash) ? "" : requested_path.substr(dot);
    if (ext == ".html" || ext == ".htm") return "text/html";
    if (ext == ".js" || ext == ".mjs") return "text/javascript";
    if (ext == ".css") return "text/css";
    if (ext == ".json") return "application/json";
    if (ext == ".svg") return "image/svg+xml";
    if (ext == ".png") return "image/png";
    return "application/octet-stream";
}

// The path of a request address: after the authority, without query and fragment.
std::string_view request_path(std::string_view uri) {
    // Without "://" the text is taken to be a path already, and only its query and fragment are
    // cut.
    if (const size_t scheme = uri.find("://"); scheme != std::string_view::npos) {
        uri.remove_prefix(scheme + 3);
        const size_t slash = uri.find_first_of("/?#");
        uri = slash == std::string_view::npos ? std::string_view() : uri.substr(slash);
    }
    return uri.substr(0, uri.find_first_of("?#"));
}

}  // namespace

std::string app_page_url(std::string_view path) {
    while (path.starts_with('/')) path.remove_prefix(1);
    return std::string(LOCAL_ASSET_ORIGIN) + "/" + std::string(path);
}

AssetResponse serve_asset(const AssetSource& source, std::string_view uri) {
    std::string_view raw = request_path(uri);
    // Because one trailing "/" is removed, "/docs/" tries "docs", "docs.html" and
    // "docs/index.html".
    if (raw.ends_with('/')) raw.remove_suffix(1);
    const std::string requested = support::utf8_lossy(percent_decode(raw));
    std::string_view path = requested;
    if (path.empty()) {
        path = "index.html";
    } else if (path.starts_with('/')) {
        path.remove_prefix(1);
    }
    const std::string tries[] = {key_of(path), key_of(std::string(path) + ".html"),
                                 key_of(std::string(path) + "/index.html"), key_of("index.html")};
    for (const std::string& key : tries) {
        auto body = source.read_asset(key);
        if (!body) continue;
        if (key.ends_with(".html")) {
            const std::string text = support::utf8_lossy({reinterpret_cast<const char*>(body->data()), body->size()});
            body->assign(text.begin(), text.end());
        }
        std::string type = content_type(requested, *body);
        return {std::move(*body), std::move(type)};
    }
    // Nothing matched, so both the body and the type are empty.
    return {};
}

}  // namespace kavet::framework
