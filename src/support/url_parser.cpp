// The WHATWG URL Standard's basic URL parser (written here: no library on the machine follows the
// standard), one method per state. It walks the input byte by byte: every percent-encode set holds all
// bytes above 0x7E, so encoding UTF-8 bytes one at a time matches the standard's code points.
#include <cstddef>

#include "support/url_internal.hpp"
#include "support/utf8.hpp"

namespace kavet::support::url_detail {
namespace {

constexpr int END = -1;  // the standard's EOF code point

enum class State {
    SchemeStart,
    Scheme,
    NoScheme,
    SpecialRelativeOrAuthority,
    PathOrAuthority,
    Relative,
    RelativeSlash,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

// Exactly two bytes: an ASCII letter, then ':' or '|'. So "C|" counts here, but only "C:" counts
// as normalized.
bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
    return is_windows_drive_letter(s) && s[1] == ':';
}
// The two letters must stand alone or be followed by a path, query or fragment delimiter. So "C:",
// "C:/x" and "c|#f" match, while "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

// Only `a` is lowercased, so `b` must already be lowercase. Every caller passes a lowercase
// literal, so "%2E" matches "%2e".
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    return true;
}
bool is_single_dot(std::string_view s) { return s == "." || equals_ignoring_case(s, "%2e"); }
// Matches "..", ".%2e", "%2e." and "%2E%2E" in any case mix.
bool is_double_dot(std::string_view s) {
    return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
           equals_ignoring_case(s, "%2e%2e");
}

// Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere. Bytes that are not
// UTF-8 are read as U+FFFD, as decoding the input as UTF-8 text does.
std::string preprocess(std::string_view input) {
    // `repaired` owns the lossy copy for as long as `input` views it. Invalid input is repaired
    // before trimming, so the replacement characters are counted as ordinary text.
    std::string repaired;
    if (!is_valid_utf8(input)) input = repaired = utf8_lossy(input);
    size_t begin = 0, end = input.size();
    while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
    std::string out;
    out.reserve(end - begin);
    // Tabs and line breaks are dropped only after trimming, so ones inside the text go as well:
    // "ht\ttp:" reads as "http:".
    for (char c : input.substr(begin, end - begin))
        if (c != '\t' && c != '\n' && c != '\r') out += c;
    return out;
}

class Parser {
  public:
    // The input is cleaned once, up front. The parser keeps `base` only as a pointer, so the base
    // record must outlive run().
    Parser(std::string_view input, const UrlRecord* base) : in_(preprocess(input)), base_(base) {}

    std::expected<UrlRecord, UrlError> run() {
        const auto end = static_cast<std::ptrdiff_t>(in_.size());
        // Each pass hands the byte at p_ to the current state, and at p_ == size it hands over
        // END. A state that wants a byte read again in another state lowers p_ first, so the ++
        // below lands on the same byte. Because of that, END can reach several states in a row.
        // The loop stops only once a state has taken END without stepping back. For empty input,
        // SchemeStart sets p_ to -1, and NoScheme then reads END at 0.
        for (;;) {
            if (auto step = dispatch(at(p_)); !step) return std::unexpected(step.error());
            if (p_ >= end) return std::move(url_);
            ++p_;
        }
    }

  private:
    using Step = std::expected<void, UrlError>;

    // Positions before 0 or at or past the end read as END. The unsigned char cast keeps bytes
    // from 0x80 up positive, so they never compare equal to END.
    int at(std::ptrdiff_t i) const {
        return i >= 0 && static_cast<size_t>(i) < in_.size() ? static_cast<unsigned char>(in_[i]) : END;
    }
    // Gives the text after the current byte. The min clamps the result to empty at END.
    std::string_view remaining() const {
        return std::string_view(in_).substr(std::min(in_.size(), size_t(p_ + 1)));
    }
    // Unlike remaining(), this includes the current byte. The drive-letter checks use it to test
    // the segment that is about to start.
    std::string_view from_pointer() const {
        return std::string_view(in_).substr(std::min(in_.size(), size_t(p_)));
    }
    // c ends an authority, host or port: EOF, "/", "?", "#", and "\" in special URLs.
    bool ends_authority(int c) const {
        return c == END || c == '/' || c == '?' || c == '#' || (special_ && c == '\\');
    }
    bool is_slash(int c) const { return c == '/' || (special_ && c == '\\'); }

    // Every scheme change goes through here so that special_ always matches the current scheme.
    // Backslash and empty-host handling both depend on special_.
    void set_scheme(std::string scheme) {
        url_.scheme = std::move(scheme);
        special_ = is_special_scheme(url_.scheme);
    }
    void copy_authority_from_base() {
        url_.username = base_->username;
        url_.password = base_->password;
        url_.host = base_->host;
        url_.port = base_->port;
    }
    // Starting with "" rather than nullopt records that a '?' was seen even if nothing follows it.
    // A '#' does the same for fragment below.
    void start_query() {
        url_.query = "";
        state_ = State::Query;
    }
    void start_fragment() {
        url_.fragment = "";
        state_ = State::Fragment;
    }
    void shorten_path() {
        auto& path = url_.path;
        if (url_.scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
        if (!path.empty()) path.pop_back();
    }
    // The buffer is cleared only on success. On failure the host error goes straight back through
    // run().
    Step set_host(bool opaque) {
        auto host = parse_host(buffer_, opaque);
        if (!host) return std::unexpected(host.error());
        url_.host = std::move(*host);
        buffer_.clear();
        return {};
    }

    Step dispatch(int c) {
        switch (state_) {
            case State::SchemeStart:
                return scheme_start(c);
            case State::Scheme:
                return scheme(c);
            case State::NoScheme:
                return no_scheme(c);
            case State::SpecialRelativeOrAuthority:
                return special_relative_or_authority(c);
            case State::PathOrAuthority:
                return path_or_authority(c);
            case State::Relative:
                return relative(c);
            case State::RelativeSlash:
                return relative_slash(c);
            case State::SpecialAuthoritySlashes:
                return special_authority_slashes(c);
            case State::SpecialAuthorityIgnoreSlashes:
                return special_authority_ignore_slashes(c);
            case State::Authority:
                return authority(c);
            case State::Host:
                return host(c);
            case State::Port:
                return port(c);
            case State::File:
                return file(c);
            case State::FileSlash:
                return file_slash(c);
            case State::FileHost:
                return file_host(c);
            case State::PathStart:
                return path_start(c);
            case State::Path:
                return path(c);
            case State::OpaquePath:
                return opaque_path(c);
            case State::Query:
                return query(c);
            case State::Fragment:
                return fragment(c);
        }
        // Reached only for a value outside the enum.
        return {};
    }

    // A first byte that is not a letter means there is no scheme. That byte is read again in
    // NoScheme.
    Step scheme_start(int c) {
        if (is_alpha(c)) {
            buffer_ += lower(c);
            state_ = State::Scheme;
        } else {
            state_ = State::NoScheme;
            --p_;
        }
        return {};
    }

    Step scheme(int c) {
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
            buffer_ += lower(c);
            return {};
        }
        // Setting p_ to -1 restarts the scan at byte 0 in NoScheme. For example, "a/b" is parsed
        // again as a relative reference.
        if (c != ':') {  // no scheme after all: start over
            buffer_.clear();
            state_ = State::NoScheme;
            p_ = -1;
            return {};
        }
        // buffer_ is cleared after the move because a moved-from string's contents are
        // unspecified, and later states append to buffer_.
        set_scheme(std::move(buffer_));
        buffer_.clear();
        if (url_.scheme == "file") {
            state_ = State::File;
        } else if (special_ && base_ && base_->scheme == url_.scheme) {
            state_ = State::SpecialRelativeOrAuthority;
        } else if (special_) {
            state_ = State::SpecialAuthoritySlashes;
        } else if (remaining().starts_with('/')) {
            state_ = State::PathOrAuthority;
            ++p_;
        } else {
            // Without a slash after the colon, as in "mailto:x", the rest becomes an opaque path.
            url_.opaque_path = "";
            state_ = State::OpaquePath;
        }
        return {};
    }

    Step no_scheme(int c) {
        if (!base_) return std::unexpected(UrlError::RelativeUrlWithoutBase);
        // A base with an opaque path accepts only a fragment-only reference like "#top". That
        // reference keeps the base's path and query.
        if (base_->opaque_path) {
            if (c != '#') return std::unexpected(UrlError::RelativeUrlWithCannotBeABaseBase);
            set_scheme(base_->scheme);
            url_.opaque_path = base_->opaque_path;
            url_.query = base_->query;
            start_fragment();
            return {};
        }
        state_ = base_->scheme == "file" ? State::File : State::Relative;
        --p_;
        return {};
    }

    Step special_relative_or_authority(int c) {
        // Both slashes of "//" are consumed. Anything else is read again as a relative reference.
        if (c == '/' && remaining().starts_with('/')) {
            state_ = State::SpecialAuthorityIgnoreSlashes;
            ++p_;
        } else {
            state_ = State::Relative;
            --p_;
        }
        return {};
    }

    Step path_or_authority(int c) {
        if (c == '/') {
            state_ = State::Authority;
        } else {
            state_ = State::Path;
            --p_;
        }
        return {};
    }

    Step relative(int c) {
        set_scheme(base_->scheme);
        if (is_slash(c)) {
            state_ = State::RelativeSlash;
            return {};
        }
        copy_authority_from_base();
        url_.path = base_->path;
        url_.query = base_->query;
        if (c == '?') {
            start_query();
        } else if (c == '#') {
            start_fragment();
        } else if (c != END) {
            url_.query.reset();
            shorten_path();
            state_ = State::Path;
            --p_;
        }
        return {};
    }

    // A special URL accepts '/' or '\' as the second slash; other URLs accept only '/'. Otherwise,
    // as in "/x", the base's authority is kept and the path starts empty.
    Step relative_slash(int c) {
        if (special_ && is_slash(c)) {
            state_ = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
            state_ = State::Authority;
        } else {
            copy_authority_from_base();
            state_ = State::Path;
            --p_;
        }
        return {};
    }

    // "//" is skipped. Otherwise the byte is read again, and IgnoreSlashes then skips whatever
    // slashes there are, so "http:x" still reaches Authority.
    Step special_authority_slashes(int c) {
        state_ = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining().starts_with('/'))
            ++p_;
        else
            --p_;
        return {};
    }

    Step special_authority_ignore_slashes(int c) {
        if (c != '/' && c != '\\') {
            state_ = State::Authority;
            --p_;
        }
        return {};
    }

    // Bytes are buffered until '@', which flushes them as userinfo. A later '@' puts "%40" before
    // its text, so "a@b@c" gives username "a%40b" and host "c". Only the first ':' splits the
    // username from the password; later colons are encoded into the password.
    Step authority(int c) {
        if (c == '@') {
            if (at_sign_seen_) buffer_.insert(0, "%40");
            at_sign_seen_ = true;
            for (unsigned char b : buffer_) {
                if (b == ':' && !password_token_seen_) {
                    password_token_seen_ = true;
                    continue;
                }
                percent_encode_byte(password_token_seen_ ? url_.password : url_.username, b,
                                    EncodeSet::Userinfo);
            }
            buffer_.clear();
        } else if (ends_authority(c)) {
            if (at_sign_seen_ && buffer_.empty()) return std::unexpected(UrlError::EmptyHost);
            // The pointer is rewound over the buffered text and its terminator, so the host is
            // read again from its first byte. If '/' sits at 11 with buffer "host", p_ becomes 6
            // and run() moves it to 7.
            p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
            buffer_.clear();
            state_ = State::Host;
        } else {
            buffer_ += static_cast<char>(c);
        }
        return {};
    }

    // A colon inside brackets belongs to an IPv6 literal, such as "[::1]:8080".
    Step host(int c) {
        if (c == ':' && !inside_brackets_) {
            if (buffer_.empty()) return std::unexpected(UrlError::EmptyHost);
            state_ = State::Port;
            return set_host(!special_);
        }
        if (ends_authority(c)) {
            --p_;
            if (special_ && buffer_.empty()) return std::unexpected(UrlError::EmptyHost);
            state_ = State::PathStart;
            return set_host(!special_);
        }
        if (c == '[') inside_brackets_ = true;
        if (c == ']') inside_brackets_ = false;
        buffer_ += static_cast<char>(c);
        return {};
    }

    Step port(int c) {
        if (is_digit(c)) {
            buffer_ += static_cast<char>(c);
            return {};
        }
        if (!ends_authority(c)) return std::unexpected(UrlError::InvalidPort);
        if (!buffer_.empty()) {
            uint32_t value = 0;
            for (char digit : buffer_) {
                value = value * 10 + static_cast<uint32_t>(digit - '0');
                if (value > 65535) return std::unexpected(UrlError::InvalidPort);
            }
            url_.port = static_cast<uint16_t>(value);
            if (default_port(url_.scheme) == url_.port) url_.port.reset();
            buffer_.clear();
        }
        state_ = State::PathStart;
        --p_;
        return {};
    }

    // The host starts empty. If the base is a file URL, its host, path and query are copied. A
    // drive letter at the pointer starts a new path; otherwise the base's last segment is dropped.
    Step file(int c) {
        set_scheme("file");
        url_.host = "";
        if (c == '/' || c == '\\') {
            state_ = State::FileSlash;
            return {};
        }
        if (base_ && base_->scheme == "file") {
            url_.host = base_->host;
            url_.path = base_->path;
            url_.query = base_->query;
            if (c == '?') {
                start_query();
            } else if (c == '#') {
                start_fragment();
            } else if (c != END) {
                url_.query.reset();
                if (!starts_with_windows_drive_letter(from_pointer()))
                    shorten_path();
                else
                    url_.path.clear();
                state_ = State::Path;
                --p_;
            }
            return {};
        }
        state_ = State::Path;
        --p_;
        return {};
    }

    Step file_slash(int c) {
        if (c == '/' || c == '\\') {
            state_ = State::FileHost;
            return {};
        }
        if (base_ && base_->scheme == "file") {
            url_.host = base_->host;
            if (!starts_with_windows_drive_letter(from_pointer()) && !base_->path.empty() &&
                is_normalized_windows_drive_letter(base_->path[0]))
                url_.path.push_back(base_->path[0]);
        }
        state_ = State::Path;
        --p_;
        return {};
    }

    // Bytes are collected up to a terminator. An empty buffer gives an empty host. The name
    // "localhost" is also turned into an empty host.
    Step file_host(int c) {
        if (c != END && c != '/' && c != '\\' && c != '?' && c != '#') {
            buffer_ += static_cast<char>(c);
            return {};
        }
        --p_;
        if (is_windows_drive_letter(buffer_)) {  // "file://C:/": the drive letter starts the path
            state_ = State::Path;
            return {};
        }
        state_ = State::PathStart;
        if (buffer_.empty()) {
            url_.host = "";
            return {};
        }
        if (auto step = set_host(false); !step) return step;
        if (url_.host == "localhost") url_.host = "";
        return {};
    }

    // A special URL always moves to Path and consumes one leading slash. A non-special URL leaves
    // the path empty at END and handles '?' and '#' here.
    Step path_start(int c) {
        if (special_) {
            state_ = State::Path;
            if (c != '/' && c != '\\') --p_;
        } else if (c == '?') {
            start_query();
        } else if (c == '#') {
            start_fragment();
        } else if (c != END) {
            state_ = State::Path;
            if (c != '/') --p_;
        }
        return {};
    }

    // Each byte of a segment is percent-encoded into buffer_. At a separator the segment is
    // resolved: ".." pops the last segment and "." does nothing. When either is not followed by a
    // slash, an empty segment is added, so "/a/b/.." gives segments [a, ""], which serialises as
    // "/a/".
    Step path(int c) {
        bool slash = is_slash(c);
        if (c != END && !slash && c != '?' && c != '#') {
            percent_encode_byte(buffer_, static_cast<unsigned char>(c), EncodeSet::Path);
            return {};
        }
        if (is_double_dot(buffer_)) {
            shorten_path();
            if (!slash) url_.path.emplace_back();
        } else if (is_single_dot(buffer_)) {
            if (!slash) url_.path.emplace_back();
        } else {
            // Only the first segment of a file path is normalized, so "C|" becomes "C:".
            if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_))
                buffer_[1] = ':';
            url_.path.push_back(std::move(buffer_));
        }
        buffer_.clear();
        if (c == '?') start_query();
        if (c == '#') start_fragment();
        return {};
    }

    Step opaque_path(int c) {
        if (c == '?') {
            start_query();
        } else if (c == '#') {
            start_fragment();
        } else if (c == ' ' && (at(p_ + 1) == '?' || at(p_ + 1) == '#')) {
            // A space that would end the path once the query or fragment is taken away stays visible.
            *url_.opaque_path += "%20";
        } else if (c != END) {
            percent_encode_byte(*url_.opaque_path, static_cast<unsigned char>(c), EncodeSet::C0Control);
        }
        return {};
    }

    // Special schemes use their own encode set for the query. A '#' ends the query whatever
    // follows it.
    Step query(int c) {
        if (c == '#')
            start_fragment();
        else if (c != END)
            percent_encode_byte(*url_.query, static_cast<unsigned char>(c),
                                special_ ? EncodeSet::SpecialQuery : EncodeSet::Query);
        return {};
    }

    Step fragment(int c) {
        if (c != END) percent_encode_byte(*url_.fragment, static_cast<unsigned char>(c), EncodeSet::Fragment);
        return {};
    }

    // p_ is signed so that states can step back to -1 before the first byte. buffer_ is scratch
    // space shared by all states. The three flags keep their values across the authority and host
    // bytes.
    std::string in_;
    std::ptrdiff_t p_ = 0;
    const UrlRecord* base_;
    UrlRecord url_;
    State state_ = State::SchemeStart;
    std::string buffer_;
    bool special_ = false;
    bool at_sign_seen_ = false;
    bool inside_brackets_ = false;
    bool password_token_seen_ = false;
};

}  // namespace

// Each call builds a fresh Parser, so no state is shared between calls. With a null base, input
// that has no scheme fails with RelativeUrlWithoutBase.
std::expected<UrlRecord, UrlError> parse_record(std::string_view input, const UrlRecord* base) {
    return Parser(input, base).run();
}

}  // namespace kavet::support::url_detail
