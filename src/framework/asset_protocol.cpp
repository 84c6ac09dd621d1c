#include "framework/asset_protocol.hpp"

#include <array>

namespace kavet::framework {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size()) {
            const int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += in[i];
    }
    return out;
}

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string valid_utf8(std::string_view in) {
    std::string out;
    size_t i = 0;
    while (i < in.size()) {
        const auto c = static_cast<unsigned char>(in[i]);
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = len > 0 && i + len <= in.size();
        uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
        for (size_t k = 1; ok && k < len; ++k) {
            const auto cc = static_cast<unsigned char>(in[i + k]);
            ok = (cc & 0xc0) == 0x80;
            cp = (cp << 6) | (cc & 0x3f);
        }
        if (ok && len > 1) {
            static constexpr std::array<uint32_t, 5> min{0, 0, 0x80, 0x800, 0x10000};
            ok = cp >= min[len] && cp <= 0x10ffff && !(cp >= 0xd800 && cp <= 0xdfff);
        }
        if (ok) {
            out.append(in.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
            while (i < in.size() && (static_cast<unsigned char>(in[i]) & 0xc0) == 0x80 && len > 1) { ++i; --len; }
        }
    }
    return out;
}

std::string mime_for(std::string_view key, const std::vector<uint8_t>& body) {
    auto ends = [&](std::string_view ext) { return key.ends_with(ext); };
    std::string_view head(reinterpret_cast<const char*>(body.data()), std::min<size_t>(body.size(), 16));
    if (head.starts_with("<!doctype html") || head.starts_with("<!DOCTYPE html") || ends(".html")) return "text/html";
    if (ends(".js") || ends(".mjs")) return "text/javascript";
    if (ends(".css")) return "text/css";
    if (ends(".json")) return "application/json";
    if (ends(".svg")) return "image/svg+xml";
    if (ends(".png")) return "image/png";
    return "application/octet-stream";
}

}  // namespace

std::string app_page_url(std::string_view path) {
    while (path.starts_with('/')) path.remove_prefix(1);
    return std::string(LOCAL_ASSET_ORIGIN) + "/" + std::string(path);
}

AssetResponse serve_asset(const AssetSource& source, std::string_view uri) {
    // The path: after the authority, without query and fragment.
    std::string_view path = uri;
    if (auto scheme = path.find("://"); scheme != std::string_view::npos) {
        path.remove_prefix(scheme + 3);
        const size_t slash = path.find_first_of("/?#");
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
    }
    path = path.substr(0, path.find_first_of("?#"));
    if (path.ends_with('/')) path.remove_suffix(1);
    std::string decoded = valid_utf8(percent_decode(path));
    if (decoded.empty()) decoded = "index.html";
    else if (decoded.starts_with('/')) decoded.erase(0, 1);

    const std::string tries[] = {"/" + decoded, "/" + decoded + ".html", "/" + decoded + "/index.html", "/index.html"};
    for (const std::string& key : tries) {
        if (auto body = source.read_asset(key)) {
            std::string mime = mime_for(key, *body);
            return {std::move(*body), std::move(mime)};
        }
    }
    return {};
}

}  // namespace kavet::framework
