/*
 * Parses URL text into one serialised string plus the offsets of its parts, and reads each part
 * back as a view into that string. Url::parse checks the input length, turns any base Url back
 * into a url_detail::UrlRecord with UrlBuilder::record, and passes both to
 * url_detail::parse_record. UrlBuilder::build then serialises the resulting record into href_ and
 * records where the scheme, userinfo, host, path, query and fragment start and end. Each accessor
 * slices href_ between those offsets, so the offsets must match exactly what build wrote. record
 * reverses build by cutting href_ along the same offsets.
 */
#include "support/url.hpp"

#include <limits>

#include "support/url_internal.hpp"

namespace kavet::support {

namespace {

struct ErrorText {
    std::string_view name;
    std::string_view message;
};

// Maps each kind to its diagnostic name and its message. The switch covers all ten enumerators, so
// the "Unknown" pair only comes back for a value outside them.
ErrorText error_text(UrlError error) {
    switch (error) {
        case UrlError::EmptyHost:
            return {"EmptyHost", "empty host"};
        case UrlError::IdnaError:
            return {"IdnaError", "invalid international domain name"};
        case UrlError::InvalidPort:
            return {"InvalidPort", "invalid port number"};
        case UrlError::InvalidIpv4Address:
            return {"InvalidIpv4Address", "invalid IPv4 address"};
        case UrlError::InvalidIpv6Address:
            return {"InvalidIpv6Address", "invalid IPv6 address"};
        case UrlError::InvalidDomainCharacter:
            return {"InvalidDomainCharacter", "invalid domain character"};
        case UrlError::RelativeUrlWithoutBase:
            return {"RelativeUrlWithoutBase", "relative URL without a base"};
        case UrlError::RelativeUrlWithCannotBeABaseBase:
            return {"RelativeUrlWithCannotBeABaseBase", "relative URL with a cannot-be-a-base base"};
        case UrlError::SetHostOnCannotBeABaseUrl:
            return {"SetHostOnCannotBeABaseUrl", "a cannot-be-a-base URL doesn\u2019t have a host to set"};
        case UrlError::Overflow:
            return {"Overflow", "URLs more than 4 GB are not supported"};
    }
    return {"Unknown", "unknown URL error"};
}

// A view of text from begin up to end. Like every accessor result built on it, the view stays
// valid only while href_ is unchanged and alive.
std::string_view slice(const std::string& text, size_t begin, size_t end) {
    return std::string_view(text).substr(begin, end - begin);
}

}  // namespace

std::string_view url_error_name(UrlError error) { return error_text(error).name; }
std::string_view url_error_message(UrlError error) { return error_text(error).message; }

std::expected<Url, UrlError> Url::parse(std::string_view input, const Url* base) {
    // The offsets are stored in 32 bits, so input longer than that fails early. build checks the
    // serialised result again, since it can be longer than the input (one byte percent-encoded
    // takes three).
    if (input.size() > std::numeric_limits<uint32_t>::max()) return std::unexpected(UrlError::Overflow);
    std::optional<url_detail::UrlRecord> base_record;
    // The base is taken apart again from its href_, so parse_record receives it in the same record
    // form it produces itself.
    if (base) base_record = UrlBuilder::record(*base);
    auto record = url_detail::parse_record(input, base_record ? &*base_record : nullptr);
    if (!record) return std::unexpected(record.error());
    return UrlBuilder::build(*record);
}

std::string_view Url::scheme() const { return slice(href_, 0, scheme_end_); }

std::string_view Url::username() const {
    return has_host_ ? slice(href_, scheme_end_ + 3, username_end_) : "";
}

std::string_view Url::password() const {
    if (!has_host_ || username_end_ >= host_start_ || href_[username_end_] != ':') return "";
    return slice(href_, username_end_ + 1, host_start_ - 1);
}

std::string_view Url::host() const { return has_host_ ? slice(href_, host_start_, host_end_) : ""; }

bool Url::has_host() const { return has_host_; }

std::optional<uint16_t> Url::port() const { return port_; }

std::optional<uint16_t> Url::port_or_known_default() const {
    return port_ ? port_ : url_detail::default_port(scheme());
}

std::string_view Url::path() const {
    // The path ends at the first of "?", "#" or the end of href_. path_start_ lies after any "/."
    // that build put in front of the path.
    size_t end = query_start_ ? *query_start_ : fragment_start_ ? *fragment_start_ : href_.size();
    return slice(href_, path_start_, end);
}

std::optional<std::string_view> Url::query() const {
    if (!query_start_) return std::nullopt;
    // The +1 skips the '?' itself; fragment() below skips the '#' the same way.
    return slice(href_, *query_start_ + 1, fragment_start_ ? *fragment_start_ : href_.size());
}

std::optional<std::string_view> Url::fragment() const {
    if (!fragment_start_) return std::nullopt;
    return slice(href_, *fragment_start_ + 1, href_.size());
}

bool Url::cannot_be_a_base() const { return opaque_path_; }

bool Url::is_special() const { return url_detail::is_special_scheme(scheme()); }

std::string Url::origin() const {
    std::string_view s = scheme();
    // For a blob URL, the origin is that of the URL written in its path, but only when that path
    // parses with an http or https scheme.
    if (s == "blob") {
        auto inner = Url::parse(path());
        if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
        return "null";
    }
    if (!url_detail::default_port(s)) return "null";  // file and non-special schemes: opaque origins
    std::string out = std::string(s) + "://" + std::string(host());
    if (port_) out += ":" + std::to_string(*port_);
    return out;
}

// Appends the parts to href in order and takes each offset as the length of href at that moment,
// so each offset is the index where the next part begins.
std::expected<Url, UrlError> UrlBuilder::build(const url_detail::UrlRecord& record) {
    Url url;
    std::string& href = url.href_;
    href = record.scheme;
    size_t scheme_end = href.size(), username_end, host_start, host_end;
    href += ':';
    if (record.host) {
        href += "//";
        href += record.username;
        username_end = href.size();
        if (!record.password.empty()) href += ":" + record.password;
        if (!record.username.empty() || !record.password.empty()) href += '@';
        host_start = href.size();
        href += *record.host;
        host_end = href.size();
        if (record.port) href += ":" + std::to_string(*record.port);
    } else {
        // Without a host, the three offsets all point just after ':', so they stay in order before
        // path_start_.
        username_end = host_start = host_end = href.size();
        // "/." keeps a path that starts with an empty segment from reading as a host.
        if (!record.opaque_path && record.path.size() > 1 && record.path[0].empty()) href += "/.";
    }
    // Taken after the "/.", so path() and record() never see it. For example, the path {"", "x"}
    // serialises as "scheme:/.//x" and path() gives "//x".
    size_t path_start = href.size();
    if (record.opaque_path) {
        href += *record.opaque_path;
    } else {
        for (const auto& segment : record.path) {
            href += '/';
            href += segment;
        }
    }
    std::optional<size_t> query_start, fragment_start;
    if (record.query) {
        query_start = href.size();
        href += "?" + *record.query;
    }
    if (record.fragment) {
        fragment_start = href.size();
        href += "#" + *record.fragment;
    }
    // Checked before any offset is narrowed to 32 bits, so no stored offset can be truncated.
    if (href.size() > std::numeric_limits<uint32_t>::max()) return std::unexpected(UrlError::Overflow);
    url.scheme_end_ = static_cast<uint32_t>(scheme_end);
    url.username_end_ = static_cast<uint32_t>(username_end);
    url.host_start_ = static_cast<uint32_t>(host_start);
    url.host_end_ = static_cast<uint32_t>(host_end);
    url.port_ = record.port;
    url.path_start_ = static_cast<uint32_t>(path_start);
    if (query_start) url.query_start_ = static_cast<uint32_t>(*query_start);
    if (fragment_start) url.fragment_start_ = static_cast<uint32_t>(*fragment_start);
    url.has_host_ = record.host.has_value();
    url.opaque_path_ = record.opaque_path.has_value();
    return url;
}

// Reverses build through the accessors, so calling build on the returned record writes the same
// href_, "/." included.
url_detail::UrlRecord UrlBuilder::record(const Url& url) {
    url_detail::UrlRecord record;
    record.scheme = url.scheme();
    record.username = url.username();
    record.password = url.password();
    if (url.has_host_) record.host = std::string(url.host());
    record.port = url.port_;
    std::string_view path = url.path();
    // An opaque path is kept whole. Otherwise the path starts with '/', which start = 1 skips:
    // "/a/b" gives {"a", "b"}, "/" gives {""}, and an empty path gives no segments.
    if (url.opaque_path_) {
        record.opaque_path = std::string(path);
    } else if (!path.empty()) {
        // Segments never hold "/": the parser splits on it and percent-encodes nothing into it.
        size_t start = 1;
        for (size_t slash; (slash = path.find('/', start)) != std::string_view::npos; start = slash + 1)
            record.path.emplace_back(path.substr(start, slash - start));
        record.path.emplace_back(path.substr(start));
    }
    if (auto query = url.query()) record.query = std::string(*query);
    if (auto fragment = url.fragment()) record.fragment = std::string(*fragment);
    return record;
}

}  // namespace kavet::support
