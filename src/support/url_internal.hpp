// Internals shared by the URL parser's source files: the URL record the state machine fills, the
// percent-encode sets, the host parsers and the builder that turns a record into a `Url`.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/url.hpp"

namespace kavet::support::url_detail {

// A URL as the parser builds it, every component already percent-encoded.
struct UrlRecord {
    std::string scheme;
    std::string username;
    std::string password;
    std::optional<std::string> host;  // serialised; null for URLs without a host
    std::optional<uint16_t> port;
    std::vector<std::string> path;           // the segments of a hierarchical path
    std::optional<std::string> opaque_path;  // set instead when the URL cannot be a base
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// Appends the byte `c`, as "%XX" when it belongs to `set`. Every byte above 0x7E belongs to every
// set, so encoding the bytes of UTF-8 text one by one encodes its code points.
void percent_encode_byte(std::string& out, unsigned char c, EncodeSet set);

bool is_special_scheme(std::string_view scheme);
std::optional<uint16_t> default_port(std::string_view scheme);

// The host parser: `input` is the host text as it stands in the URL (still percent-encoded).
// Returns the serialised host.
std::expected<std::string, UrlError> parse_host(std::string_view input, bool is_opaque);

// Unicode ToASCII (UTS #46) of a UTF-8 domain with the flags URL hosts use; nullopt when it fails.
std::optional<std::string> uts46_to_ascii(std::string_view domain);

// Runs the basic URL parser over `input` against an optional base record.
std::expected<UrlRecord, UrlError> parse_record(std::string_view input, const UrlRecord* base);

}  // namespace kavet::support::url_detail

namespace kavet::support {

// Moves between a `Url` and its record.
struct UrlBuilder {
    // Fails with Overflow when the serialised URL does not fit the 32-bit offsets.
    static std::expected<Url, UrlError> build(const url_detail::UrlRecord& record);
    static url_detail::UrlRecord record(const Url& url);
};

}  // namespace kavet::support
