// URL hosts as the WHATWG URL Standard parses them: domains (IDNA in url_idna.cpp), IPv4 addresses
// with hexadecimal and octal parts, IPv6 addresses with compression and embedded IPv4, opaque hosts.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "support/url_internal.hpp"

namespace kavet::support::url_detail {
namespace {

// Upper-case digits, so percent_encode_byte writes a blank as "%20" and byte 0xE9 as "%E9".
constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }

// Takes an int so that the -1 returned by the at() helper in parse_ipv6 past the end simply counts
// as no digit.
int hex_value(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_forbidden_host_code_point(unsigned char c) {
    using namespace std::literals;
    // The sv literal keeps the leading "\0" as a character; a view built from a plain string
    // literal would stop there and drop the rest.
    constexpr std::string_view FORBIDDEN = "\0\t\n\r #/:<>?@[\\]^|"sv;
    return FORBIDDEN.find(static_cast<char>(c)) != std::string_view::npos;
}

// Domains also refuse C0 controls, '%' and DEL, which parse_opaque_host percent-encodes instead.
bool is_forbidden_domain_code_point(unsigned char c) {
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Always returns at least one part: "" gives {""} and "a..b." gives {"a", "", "b", ""}. The IPv4
// code relies on this when it reads back().
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// Turns "%" plus two hex digits into that byte and copies everything else unchanged, including a
// malformed "%zz" or a "%4" at the end.
std::string percent_decode(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size() && hex_value(in[i + 1]) >= 0 && hex_value(in[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
            i += 2;
        } else {
            out += in[i];
        }
    }
    return out;
}

// ---- IPv4 ----

// An IPv4 part: decimal, octal after "0", hexadecimal after "0x". Values past 2^32 saturate, since
// any of them fails the address anyway.
std::optional<uint64_t> parse_ipv4_number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    int radix = 10;
    // A bare "0x" leaves nothing to read and counts as 0, like a lone "0"; "08" fails, since 8 is
    // no octal digit.
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        radix = 16;
        text.remove_prefix(2);
    } else if (text.size() >= 2 && text[0] == '0') {
        radix = 8;
        text.remove_prefix(1);
    }
    uint64_t value = 0;
    for (char c : text) {
        int digit = hex_value(static_cast<unsigned char>(c));
        if (digit < 0 || digit >= radix) return std::nullopt;
        // The cap keeps value * 16 far from overflowing on long inputs, and it stays above every
        // limit parse_ipv4 allows, so a capped part always fails there.
        value = std::min<uint64_t>(value * radix + digit, uint64_t{1} << 33);
    }
    return value;
}

// Decides whether a host is read as IPv4. After one trailing "." is dropped, the last label must
// be all decimal digits or a valid IPv4 part: "a.0x1f" and "1.2.3.4." qualify, "example.com" does
// not. A last label like "09" also qualifies, so such a host then fails as an invalid IPv4
// address.
bool ends_in_a_number(std::string_view domain) {
    auto parts = split(domain, '.');
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    bool all_digits = !last.empty();
    for (char c : last) all_digits = all_digits && is_ascii_digit(c);
    return all_digits || parse_ipv4_number(last).has_value();
}

std::expected<uint32_t, UrlError> parse_ipv4(std::string_view text) {
    auto parts = split(text, '.');
    // One trailing "." is allowed, as in "127.0.0.1."; an empty part anywhere else fails in
    // parse_ipv4_number.
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::unexpected(UrlError::InvalidIpv4Address);
    std::vector<uint64_t> numbers;
    for (auto part : parts) {
        auto number = parse_ipv4_number(part);
        if (!number) return std::unexpected(UrlError::InvalidIpv4Address);
        numbers.push_back(*number);
    }
    for (size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::unexpected(UrlError::InvalidIpv4Address);
    // The last part fills every byte the earlier parts leave. With n parts it must be below
    // 2^(8*(5-n)), so in "1.2.3" the 3 may go up to 65535, and a lone "4294967295" is a whole
    // address.
    if (numbers.back() >= (uint64_t{1} << (8 * (5 - numbers.size()))))
        return std::unexpected(UrlError::InvalidIpv4Address);
    uint64_t address = numbers.back();
    for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return static_cast<uint32_t>(address);
}

std::string serialize_ipv4(uint32_t address) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift) out += '.';
    }
    return out;
}

// ---- IPv6 ----

using Ipv6 = std::array<uint16_t, 8>;

// The dotted IPv4 tail of an IPv6 address, written into two pieces from `piece` on.
bool parse_ipv6_ipv4_tail(std::string_view in, size_t& p, Ipv6& address, size_t& piece) {
    // The four numbers need two free pieces, so the tail cannot start past piece 6.
    if (piece > 6) return false;
    int numbers_seen = 0;
    while (p < in.size()) {
        if (numbers_seen > 0) {
            if (in[p] != '.' || numbers_seen >= 4) return false;
            ++p;
        }
        if (p >= in.size() || !is_ascii_digit(in[p])) return false;
        int value = -1;
        while (p < in.size() && is_ascii_digit(in[p])) {
            if (value == 0) return false;  // no leading zeros
            value = (value < 0 ? 0 : value * 10) + (in[p] - '0');
            if (value > 255) return false;
            ++p;
        }
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + value);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
    }
    // A tail with fewer than four numbers, such as "::1.2.3", fails.
    return numbers_seen == 4;
}

std::optional<Ipv6> parse_ipv6(std::string_view in) {
    Ipv6 address{};
    size_t piece = 0;
    std::optional<size_t> compress;
    size_t p = 0;
    // at() yields -1 past the end, which matches neither ':' nor '.' nor a hex digit, so lookahead
    // needs no separate bounds check.
    auto at = [&](size_t i) { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };
    // A leading ':' must begin "::". compress then marks the piece where the zero run sits; the
    // pieces written after it are moved to the end later.
    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        compress = ++piece;
    }
    while (p < in.size()) {
        if (piece == 8) return std::nullopt;
        // A ':' here is the second of a "::", since the ':' after each piece was already consumed.
        // A second "::" fails.
        if (in[p] == ':') {
            if (compress) return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        int value = 0;
        size_t length = 0;
        // At most four hex digits make a piece. A fifth digit is left at p and fails below as an
        // unexpected character.
        while (length < 4 && hex_value(at(p)) >= 0) {
            value = value * 16 + hex_value(at(p));
            ++p;
            ++length;
        }
        // Digits followed by '.' were the first IPv4 number, not hex, so p is moved back to read
        // them again in decimal.
        if (at(p) == '.') {
            if (length == 0) return std::nullopt;
            p -= length;
            if (!parse_ipv6_ipv4_tail(in, p, address, piece)) return std::nullopt;
            break;
        }
        // A ':' that ends the input, as in "1:", fails. "1::" passes, because its second ':' is
        // read as the compression.
        if (at(p) == ':') {
            ++p;
            if (p >= in.size()) return std::nullopt;
        } else if (p < in.size()) {
            return std::nullopt;
        }
        address[piece++] = static_cast<uint16_t>(value);
    }
    // Moves the pieces written after the compression point to the end and leaves zeros between
    // them. "1::2" writes 1 at piece 0 and 2 at piece 2 with compress 2, then one swap moves the 2
    // to piece 7. Without compression exactly eight pieces are needed.
    if (compress) {
        size_t swaps = piece - *compress;
        for (piece = 7; piece != 0 && swaps > 0; --piece, --swaps)
            std::swap(address[piece], address[*compress + swaps - 1]);
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv6(const Ipv6& address) {
    // The first longest run of two or more zero pieces is written as "::".
    size_t best_start = 8, best_length = 1;
    for (size_t i = 0; i < 8;) {
        size_t j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best_length) best_start = i, best_length = j - i;
        i = j == i ? i + 1 : j;
    }
    std::string out = "[";
    for (size_t i = 0; i < 8; ++i) {
        if (i == best_start) {
            // The ':' after the previous piece is already written, so one more makes "::"; at the
            // start both must be written. A run that reaches piece 7 leaves "1::" with nothing
            // after it.
            out += i == 0 ? "::" : ":";
            i += best_length - 1;
            continue;
        }
        char buffer[8];
        // Lower-case hex without leading zeros: at most four digits plus the terminator, which
        // fits the buffer.
        std::snprintf(buffer, sizeof buffer, "%x", address[i]);
        out += buffer;
        if (i != 7) out += ':';
    }
    return out + "]";
}

// ---- domains ----

// True when a label of the domain starts with "xn--" in any letter case.
bool has_ace_label(std::string_view domain) {
    // Such a label sends even a pure-ASCII domain through uts46_to_ascii instead of the plain
    // lower-casing in domain_to_ascii.
    for (std::string_view label : split(domain, '.'))
        if (label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' && label[2] == '-' &&
            label[3] == '-')
            return true;
    return false;
}

// Domain to ASCII through UTS #46. An ASCII domain without a label that starts with "xn--" comes out
// of it lower-cased and otherwise unchanged, so it is only lower-cased here.
std::expected<std::string, UrlError> domain_to_ascii(std::string_view domain) {
    bool ascii = true;
    for (unsigned char c : domain) ascii = ascii && c < 0x80;
    std::string out;
    // "Example.COM" becomes "example.com" without calling uts46_to_ascii at all.
    if (ascii && !has_ace_label(domain)) {
        out.reserve(domain.size());
        for (char c : domain) out += ascii_lower(c);
    } else {
        auto converted = uts46_to_ascii(domain);
        if (!converted) return std::unexpected(UrlError::IdnaError);
        out = std::move(*converted);
    }
    // Any empty result fails, and that includes an empty host.
    if (out.empty()) return std::unexpected(UrlError::IdnaError);
    return out;
}

// Keeps the host as written, except that bytes below 0x20 or above 0x7E are percent-encoded: "é"
// becomes "%C3%A9". '%' passes, so escapes already in the host stay, and a forbidden host
// character fails the host.
std::expected<std::string, UrlError> parse_opaque_host(std::string_view input) {
    std::string out;
    for (unsigned char c : input) {
        if (is_forbidden_host_code_point(c)) return std::unexpected(UrlError::InvalidDomainCharacter);
        percent_encode_byte(out, c, EncodeSet::C0Control);
    }
    return out;
}

}  // namespace

void percent_encode_byte(std::string& out, unsigned char c, EncodeSet set) {
    // Every set encodes C0 controls, DEL and non-ASCII bytes; each set then adds its own
    // characters.
    bool encode = c < 0x20 || c > 0x7E;
    switch (set) {
        case EncodeSet::C0Control:
            break;
        case EncodeSet::Fragment:
            encode = encode || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
            break;
        case EncodeSet::Userinfo:
            encode = encode || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
                     (c >= '[' && c <= '^') || c == '|';
            // Userinfo falls through into Path and Query, and Path into Query, so each encodes
            // everything the next one does: Userinfo also encodes '?' and ' '.
            [[fallthrough]];
        case EncodeSet::Path:
            encode = encode || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
            [[fallthrough]];
        case EncodeSet::Query:
            encode = encode || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
            break;
        case EncodeSet::SpecialQuery:
            // The query set plus "'".
            encode = encode || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
            break;
    }
    if (!encode) {
        out += static_cast<char>(c);
        return;
    }
    out += '%';
    out += HEX_DIGITS[c >> 4];
    out += HEX_DIGITS[c & 0xF];
}

// file has no default port but counts as special all the same.
bool is_special_scheme(std::string_view scheme) { return default_port(scheme) || scheme == "file"; }

std::optional<uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

std::expected<std::string, UrlError> parse_host(std::string_view input, bool is_opaque) {
    if (input.starts_with('[')) {
        // "[" alone and "[::1" fail here. The brackets are stripped before parsing and put back by
        // serialize_ipv6. "[]" fails in parse_ipv6, since an empty address has no pieces.
        if (input.size() < 2 || !input.ends_with(']')) return std::unexpected(UrlError::InvalidIpv6Address);
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return std::unexpected(UrlError::InvalidIpv6Address);
        return serialize_ipv6(*address);
    }
    // Opaque hosts skip percent-decoding, IDNA and the IPv4 check; a bracketed address has already
    // been handled above for either kind.
    if (is_opaque) return parse_opaque_host(input);
    // Decoding comes first, so "%41.com" becomes "a.com", and a decoded non-ASCII byte sends the
    // domain through UTS #46.
    auto ascii = domain_to_ascii(percent_decode(input));
    if (!ascii) return ascii;
    // The check runs on the converted result, so it also catches characters produced by decoding
    // or conversion: "a%2Fb" decodes to "a/b" and fails.
    for (unsigned char c : *ascii)
        if (is_forbidden_domain_code_point(c)) return std::unexpected(UrlError::InvalidDomainCharacter);
    if (!ends_in_a_number(*ascii)) return ascii;
    auto address = parse_ipv4(*ascii);
    if (!address) return std::unexpected(address.error());
    return serialize_ipv4(*address);
}

}  // namespace kavet::support::url_detail
