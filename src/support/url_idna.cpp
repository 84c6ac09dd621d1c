// Unicode ToASCII (UTS #46) as URL hosts use it, through ICU: nontransitional, CheckBidi and
// CheckJoiners on, CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength off. This file is the only one
// that calls ICU, so every build (the Windows one included) links the same code.
#include <unicode/uidna.h>
#include <unicode/ustring.h>

#include <cstdint>
#include <string>

#include "support/url_internal.hpp"

namespace kavet::support::url_detail {
namespace {

// ICU always reports these; with CheckHyphens and VerifyDnsLength off they are no errors.
constexpr uint32_t IGNORED_ERRORS = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                    UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                    UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// One converter for the whole process: ICU's UTS #46 object is immutable and safe to share between
// threads. It is never closed, since workers may still use it while the process exits.
const UIDNA* converter() {
    static const UIDNA* const instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* idna = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE |
                                          UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ,
                                      &status);
        return U_SUCCESS(status) ? idna : nullptr;
    }();
    return instance;
}

using IcuCall = int32_t (*)(const UIDNA*, const UChar*, int32_t, UChar*, int32_t, UIDNAInfo*, UErrorCode*);

// Runs a name or label conversion; nullopt when ICU itself fails. `errors` receives ICU's error bits.
std::optional<std::u16string> convert(IcuCall call, std::u16string_view input, uint32_t& errors) {
    const UIDNA* idna = converter();
    if (!idna || input.size() > INT32_MAX / 4) return std::nullopt;
    std::u16string output(input.size() * 2 + 16, u'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        UErrorCode status = U_ZERO_ERROR;
        int32_t length = call(idna, reinterpret_cast<const UChar*>(input.data()), static_cast<int32_t>(input.size()),
                              reinterpret_cast<UChar*>(output.data()), static_cast<int32_t>(output.size()), &info,
                              &status);
        if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
            output.assign(static_cast<size_t>(length), u'\0');
            continue;
        }
        if (U_FAILURE(status)) return std::nullopt;
        output.resize(static_cast<size_t>(length));
        errors = info.errors;
        return output;
    }
    return std::nullopt;
}

bool starts_with_ace_prefix(std::u16string_view label) {
    return label.size() >= 4 && (label[0] == u'x' || label[0] == u'X') && (label[1] == u'n' || label[1] == u'N') &&
           label[2] == u'-' && label[3] == u'-';
}

// A label written in Punycode must decode to a label that is not empty, not all ASCII and does not
// itself start with "xn--". ICU's hyphen report mixes the last case with errors that are ignored here,
// so each such label of the result is decoded again and looked at.
bool ace_labels_are_valid(std::u16string_view ascii) {
    for (size_t start = 0; start <= ascii.size();) {
        size_t end = ascii.find(u'.', start);
        if (end == std::u16string_view::npos) end = ascii.size();
        std::u16string_view label = ascii.substr(start, end - start);
        start = end + 1;
        if (!starts_with_ace_prefix(label)) continue;
        uint32_t errors = 0;
        auto decoded = convert(&uidna_labelToUnicode, label, errors);
        if (!decoded || decoded->empty() || starts_with_ace_prefix(*decoded)) return false;
        bool all_ascii = true;
        for (char16_t c : *decoded) all_ascii = all_ascii && c < 0x80;
        if (all_ascii) return false;
    }
    return true;
}

// The UTS #46 mappings that changed in Unicode 15.1 and 16.0 for characters that older data already
// has (Debian's ICU carries Unicode 15.0 data): these characters take their current mapping before ICU
// sees them. Ranges map by offset; a target of 0 means the character is now ignored. With current
// data ICU maps them the same way, so this changes nothing there.
struct Remap {
    char32_t first, last, target;
};
constexpr Remap CURRENT_MAPPINGS[] = {
    {0x04C0, 0x04C0, 0x04CF},   {0x10A0, 0x10C5, 0x2D00},   {0x115F, 0x1160, 0},        {0x17B4, 0x17B5, 0},
    {0x180E, 0x180E, 0},        {0x1E9E, 0x1E9E, 0x00DF},   {0x2061, 0x2063, 0},        {0x206A, 0x206F, 0},
    {0x2132, 0x2132, 0x214E},   {0x2183, 0x2183, 0x2184},   {0x3164, 0x3164, 0},        {0xFFA0, 0xFFA0, 0},
    {0x1D173, 0x1D17A, 0},      {0x2F868, 0x2F868, 0x36FC}, {0x2F874, 0x2F874, 0x5F53}, {0x2F91F, 0x2F91F, 0x243AB},
    {0x2F95F, 0x2F95F, 0x7AEE}, {0x2F9BF, 0x2F9BF, 0x45D7},
};

std::u16string with_current_mappings(const std::u16string& input) {
    std::u16string out;
    out.reserve(input.size());
    for (size_t i = 0; i < input.size();) {
        char32_t c = input[i++];
        if (c >= 0xD800 && c <= 0xDBFF && i < input.size() && input[i] >= 0xDC00 && input[i] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (input[i++] - 0xDC00);
        bool ignored = false;
        for (const Remap& remap : CURRENT_MAPPINGS) {
            if (c < remap.first || c > remap.last) continue;
            ignored = remap.target == 0;
            c = remap.target + (c - remap.first);
            break;
        }
        if (ignored) continue;
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> uts46_to_ascii(std::string_view domain) {
    // Bytes that are not UTF-8 decode to U+FFFD, which no domain may hold.
    if (domain.size() > INT32_MAX / 4) return std::nullopt;
    std::u16string input(domain.size(), u'\0');
    int32_t length = 0;
    int32_t substitutions = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(input.data()), static_cast<int32_t>(input.size()), &length,
                         domain.data(), static_cast<int32_t>(domain.size()), 0xFFFD, &substitutions, &status);
    if (U_FAILURE(status)) return std::nullopt;
    input.resize(static_cast<size_t>(length));

    uint32_t errors = 0;
    auto ascii = convert(&uidna_nameToASCII, with_current_mappings(input), errors);
    if (!ascii || (errors & ~IGNORED_ERRORS) != 0 || !ace_labels_are_valid(*ascii)) return std::nullopt;
    std::string out;
    out.reserve(ascii->size());
    for (char16_t c : *ascii) {
        if (c >= 0x80) return std::nullopt;
        out += static_cast<char>(c);
    }
    return out;
}

}  // namespace kavet::support::url_detail
