/*
 * Converts between UTF-8 and Windows UTF-16. to_wide uses the system converter. Both UTF-8
 * directions walk the UTF-16 units by hand in convert, which pairs surrogates, encodes each code
 * point and flags any lone surrogate. to_utf8_lossy keeps the U+FFFD replacements, while to_utf8
 * gives nothing when one occurred.
 */
#include "platform/win32/wide_text.hpp"

#include <windows.h>

namespace kavet::platform::win32 {
namespace {

void append_utf8(std::string& out, char32_t c) {
    // Encodes one code point in 1 to 4 bytes; U+20AC, below 0x10000, gives 0xE2 0x82 0xAC.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Converts by hand so that an unpaired surrogate is seen, whatever the system's converter does with it.
std::string convert(std::wstring_view wide, bool& valid) {
    std::string out;
    out.reserve(wide.size());
    valid = true;
    for (size_t i = 0; i < wide.size(); ++i) {
        // The cast through char16_t maps each wchar_t unit to 0..0xFFFF.
        char32_t c = static_cast<char16_t>(wide[i]);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size()) {
            char32_t low = static_cast<char16_t>(wide[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // A high and a low surrogate combine into one code point: 0xD83D, 0xDE00 gives
                // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                append_utf8(out, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        // Reached by a lone low surrogate, or by a high one that is last or not followed by a low
        // one.
        if (c >= 0xD800 && c <= 0xDFFF) {
            valid = false;
            c = 0xFFFD;
        }
        append_utf8(out, c);
    }
    return out;
}

}  // namespace

std::wstring to_wide(std::string_view utf8) {
    if (utf8.empty()) return {};
    // The first call measures and the second fills a buffer of that size. Without
    // MB_ERR_INVALID_CHARS, invalid UTF-8 becomes U+FFFD.
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
    return wide;
}

std::string to_utf8_lossy(std::wstring_view wide) {
    bool valid = true;
    return convert(wide, valid);
}

std::optional<std::string> to_utf8(std::wstring_view wide) {
    bool valid = true;
    std::string out = convert(wide, valid);
    if (!valid) return std::nullopt;
    return out;
}

}  // namespace kavet::platform::win32
