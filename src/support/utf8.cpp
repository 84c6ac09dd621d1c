#include "support/utf8.hpp"

namespace kavet::support {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the well-formed sequence at `pos`, or of the maximal subpart to replace (as a negative
// count), following the Unicode "substitution of maximal subparts" practice.
long sequence_length(std::string_view s, size_t pos) {
    const auto lead = static_cast<unsigned char>(s[pos]);
    if (lead < 0x80) return 1;
    int need = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return -1;
    }
    long taken = 1;
    for (int i = 0; i < need; ++i) {
        size_t at = pos + 1 + static_cast<size_t>(i);
        if (at >= s.size()) return -taken;
        const auto c = static_cast<unsigned char>(s[at]);
        bool ok = i == 0 ? (c >= lo && c <= hi) : is_continuation(c);
        if (!ok) return -taken;
        ++taken;
    }
    return taken;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t pos = 0;
    while (pos < bytes.size()) {
        long n = sequence_length(bytes, pos);
        if (n > 0) {
            out.append(bytes.substr(pos, static_cast<size_t>(n)));
            pos += static_cast<size_t>(n);
        } else {
            out.append(REPLACEMENT);
            pos += static_cast<size_t>(-n);
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    for (size_t pos = 0; pos < bytes.size();) {
        long n = sequence_length(bytes, pos);
        if (n < 0) return false;
        pos += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace kavet::support
