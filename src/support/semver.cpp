// Semantic versions written by hand: no library here parses them or gives the order with build metadata.
#include "support/semver.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace kavet::support {

namespace {

// The parts of a version in the order the parser reaches them. Error messages name the part
// through position_name, and parse uses the last part it read to word an error about leftover
// text.
enum class Position { Major, Minor, Patch, Pre, Build };

std::string_view position_name(Position pos) {
    switch (pos) {
        case Position::Major: return "major version number";
        case Position::Minor: return "minor version number";
        case Position::Patch: return "patch version number";
        case Position::Pre: return "pre-release identifier";
        case Position::Build: return "build metadata";
    }
    // Reached only for a value outside the enumerators, since each of the five named positions
    // returns above.
    return "version";
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
    // The characters allowed in a pre-release or build identifier: ASCII letters, digits and "-".
    // The "." separates identifiers and is never part of one.
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// The character at the front of `text` in single quotes: printable ASCII as it stands, control
// characters as \u{..}, anything else as the (possibly partial) UTF-8 sequence it starts.
std::string quoted_char(std::string_view text) {
    // Callers pass the rest of the input starting at the offending character, and they check first
    // that it is not empty, so front() always has a byte to read.
    const auto c = static_cast<unsigned char>(text.front());
    if (c == '\'') return "'\\''";
    if (c == '\\') return "'\\\\'";
    if (c < 0x20 || c == 0x7f) return fmt::format("'\\u{{{:x}}}'", c);
    size_t len = 1;
    // The lead byte gives the sequence length; for example, 0xc3 starts a two-byte sequence, so
    // "é" prints whole. The min keeps a sequence cut off by the end of the input from reading past
    // it.
    if (c >= 0xf0) len = 4;
    else if (c >= 0xe0) len = 3;
    else if (c >= 0xc0) len = 2;
    return fmt::format("'{}'", text.substr(0, std::min(len, text.size())));
}

SemverError unexpected_end(Position pos) {
    return {fmt::format("unexpected end of input while parsing {}", position_name(pos))};
}

SemverError unexpected_while(std::string_view rest, Position pos) {
    return {fmt::format("unexpected character {} while parsing {}", quoted_char(rest), position_name(pos))};
}

SemverError unexpected_after(std::string_view rest, Position pos) {
    return {fmt::format("unexpected character {} after {}", quoted_char(rest), position_name(pos))};
}

// Reads one of the three numbers from the front of `text` and removes it.
std::expected<uint64_t, SemverError> read_number(std::string_view& text, Position pos) {
    if (text.empty()) return std::unexpected(unexpected_end(pos));
    if (!is_digit(text.front())) return std::unexpected(unexpected_while(text, pos));
    size_t len = 0;
    uint64_t value = 0;
    // All digits are read before the leading-zero check, so "01.2.3" is reported as a leading zero
    // rather than as an unexpected "1" after the major version number.
    while (len < text.size() && is_digit(text[len])) {
        const uint64_t digit = static_cast<uint64_t>(text[len] - '0');
        // value * 10 + digit fits in 64 bits exactly when value is at most (UINT64_MAX - digit) /
        // 10 rounded down. So 18446744073709551615 parses, while 18446744073709551616 fails on its
        // last digit.
        if (value > (UINT64_MAX - digit) / 10) {
            return std::unexpected(
                SemverError{fmt::format("value of {} does not fit in 64 bits", position_name(pos))});
        }
        value = value * 10 + digit;
        ++len;
    }
    // A lone "0" is allowed. Two or more digits starting with "0" are rejected whatever their
    // value, so "00" fails too.
    if (len > 1 && text.front() == '0') {
        return std::unexpected(SemverError{fmt::format("invalid leading zero in {}", position_name(pos))});
    }
    text.remove_prefix(len);
    return value;
}

// Removes the "." that must follow the number at `pos`.
std::expected<void, SemverError> read_dot(std::string_view& text, Position pos) {
    if (text.empty()) return std::unexpected(unexpected_end(pos));
    if (text.front() != '.') return std::unexpected(unexpected_after(text, pos));
    text.remove_prefix(1);
    return {};
}

bool all_digits(std::string_view id) { return std::all_of(id.begin(), id.end(), is_digit); }

// Reads dot-separated identifiers from the front of `text` (after the "-" or "+") and removes them.
std::expected<std::vector<std::string>, SemverError> read_identifiers(std::string_view& text, Position pos) {
    std::vector<std::string> ids;
    for (;;) {
        size_t len = 0;
        while (len < text.size() && is_identifier_char(text[len])) ++len;
        // When no identifier character is at the front, any other character (such as "_") is
        // reported as itself. The end of input, a "." or a "+" means a segment with nothing in it,
        // as in "1.2.3-" or "1.2.3-a..b".
        if (len == 0) {
            if (!text.empty() && text.front() != '.' && text.front() != '+') {
                return std::unexpected(unexpected_while(text, pos));
            }
            return std::unexpected(
                SemverError{fmt::format("empty identifier segment in {}", position_name(pos))});
        }
        const std::string_view id = text.substr(0, len);
        // Only numeric pre-release identifiers reject leading zeros; build metadata such as "+001"
        // is kept as written.
        if (pos == Position::Pre && len > 1 && id.front() == '0' && all_digits(id)) {
            return std::unexpected(SemverError{"invalid leading zero in pre-release identifier"});
        }
        ids.emplace_back(id);
        text.remove_prefix(len);
        // Anything other than "." ends the list and stays in text. A "+" then starts the build
        // metadata, and any other character is reported by parse as left over.
        if (text.empty() || text.front() != '.') return ids;
        text.remove_prefix(1);
    }
}

// Numeric identifiers by value (then more leading zeros higher), numeric below alphanumeric,
// alphanumeric by bytes.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
    const bool a_num = all_digits(a);
    const bool b_num = all_digits(b);
    if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
    if (!a_num) return a.compare(b) <=> 0;
    // Leading zeros are stripped, so values of any length compare by digit count and then by
    // digits, without converting them to numbers. For example, "10" beats "9" on length. An
    // all-zero identifier strips to empty.
    const std::string_view a_value = a.substr(std::min(a.find_first_not_of('0'), a.size()));
    const std::string_view b_value = b.substr(std::min(b.find_first_not_of('0'), b.size()));
    if (auto c = a_value.size() <=> b_value.size(); c != 0) return c;
    if (auto c = a_value.compare(b_value) <=> 0; c != 0) return c;
    // When the values are equal, the identifier with more leading zeros ranks higher, so "01" >
    // "1" and distinct identifiers never compare equal.
    return a.size() <=> b.size();
}

// Identifier lists one by one; a shorter list below a longer one that it begins.
std::strong_ordering compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
    }
    return a.size() <=> b.size();
}

std::string join(const std::vector<std::string>& ids) {
    std::string out;
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i) out += '.';
        out += ids[i];
    }
    return out;
}

}  // namespace

std::expected<Version, SemverError> Version::parse(std::string_view text) {
    // Checked first so that an empty input gets its own message instead of "unexpected end of
    // input while parsing major version number".
    if (text.empty()) return std::unexpected(SemverError{"empty string, expected a semver version"});
    Version v;
    auto major = read_number(text, Position::Major);
    if (!major) return std::unexpected(major.error());
    if (auto dot = read_dot(text, Position::Major); !dot) return std::unexpected(dot.error());
    auto minor = read_number(text, Position::Minor);
    if (!minor) return std::unexpected(minor.error());
    if (auto dot = read_dot(text, Position::Minor); !dot) return std::unexpected(dot.error());
    auto patch = read_number(text, Position::Patch);
    if (!patch) return std::unexpected(patch.error());
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    Position last = Position::Patch;
    // Pre-release is tried before build, and "-" is an identifier character. So in "1.0.0+b-c" the
    // build is ["b-c"] and there is no pre-release.
    for (const Position pos : {Position::Pre, Position::Build}) {
        if (text.empty() || text.front() != (pos == Position::Pre ? '-' : '+')) continue;
        text.remove_prefix(1);
        auto ids = read_identifiers(text, pos);
        if (!ids) return std::unexpected(ids.error());
        (pos == Position::Pre ? v.pre : v.build) = std::move(*ids);
        // last makes leftover text name the part just read. In "1.2.3-a_b" the pre-release stops
        // at "_", the build is skipped, and the error reads "unexpected character '_' after
        // pre-release identifier"; "1.2.3x" is reported after the patch version number.
        last = pos;
    }
    if (!text.empty()) return std::unexpected(unexpected_after(text, last));
    return v;
}

// Identifiers are written back as they were stored, so parsing the text of a version that parse
// returned gives that version again.
std::string Version::to_string() const {
    std::string out = fmt::format("{}.{}.{}", major, minor, patch);
    if (!pre.empty()) out.append("-").append(join(pre));
    if (!build.empty()) out.append("+").append(join(build));
    return out;
}

// The numbers compare as integers, so 1.10.0 ranks above 1.9.0.
std::strong_ordering operator<=>(const Version& a, const Version& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // A release ranks above its pre-releases.
    if (a.pre.empty() != b.pre.empty()) {
        // For example, 1.0.0-rc.1 < 1.0.0.
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    // Build metadata decides only when the pre-release lists tie, so 1.0.0+2 < 1.0.0+10 and 1.0.0
    // < 1.0.0+1. operator== follows this order, so versions that differ only in build metadata are
    // unequal.
    if (auto c = compare_lists(a.pre, b.pre); c != 0) return c;
    // No build metadata ranks below any.
    return compare_lists(a.build, b.build);
}

}  // namespace kavet::support
