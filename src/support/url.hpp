// URL parsing and serialisation as the WHATWG URL Standard defines them (written here: no library on
// the machine follows that standard). Hosts of special schemes go through IDNA (UTS #46) with ICU.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "support/diagnostic.hpp"

namespace kavet::support {

// The parser's failure kinds.
enum class UrlError {
    EmptyHost,
    IdnaError,
    InvalidPort,
    InvalidIpv4Address,
    InvalidIpv6Address,
    InvalidDomainCharacter,
    RelativeUrlWithoutBase,
    RelativeUrlWithCannotBeABaseBase,
    SetHostOnCannotBeABaseUrl,
    Overflow,
};

// "RelativeUrlWithoutBase": the kind's name, which is also its diagnostic form.
std::string_view url_error_name(UrlError error);
// "relative URL without a base": the kind's message.
std::string_view url_error_message(UrlError error);
inline Diag url_error_diag(UrlError error) { return Diag::raw(std::string(url_error_name(error))); }

class Url {
public:
    // Parses `input` against an optional base URL.
    static std::expected<Url, UrlError> parse(std::string_view input, const Url* base = nullptr);

    // The serialised URL ("href").
    const std::string& href() const { return href_; }
    // Lower-case scheme without the ":".
    std::string_view scheme() const;
    std::string_view username() const;
    std::string_view password() const;
    // The serialised host ("example.com", "127.0.0.1", "[::1]"), empty when the URL has none.
    std::string_view host() const;
    bool has_host() const;
    // The port when the URL states one that is not the scheme's default.
    std::optional<uint16_t> port() const;
    // The port, else the scheme's default port (http 80, https 443, ws 80, wss 443, ftp 21).
    std::optional<uint16_t> port_or_known_default() const;
    // The path as serialised ("/a/b", or the opaque path of a URL that cannot be a base).
    std::string_view path() const;
    // Query and fragment without their "?" / "#", absent when the URL has none.
    std::optional<std::string_view> query() const;
    std::optional<std::string_view> fragment() const;
    bool cannot_be_a_base() const;
    bool is_special() const;
    // The ASCII serialisation of the origin ("https://example.com:8443"), "null" for opaque origins.
    std::string origin() const;

    friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

private:
    friend struct UrlBuilder;
    std::string href_;
    // Offsets into href_.
    uint32_t scheme_end_ = 0;     // index of ':'
    uint32_t username_end_ = 0;
    uint32_t host_start_ = 0;
    uint32_t host_end_ = 0;
    std::optional<uint16_t> port_;
    uint32_t path_start_ = 0;
    std::optional<uint32_t> query_start_;     // index of '?'
    std::optional<uint32_t> fragment_start_;  // index of '#'
    bool has_host_ = false;
    bool opaque_path_ = false;
};

}  // namespace kavet::support
