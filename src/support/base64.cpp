#include "support/base64.hpp"

#include <fmt/format.h>
#include <sodium.h>

namespace kavet::support {

namespace {

// The value of a symbol of the standard alphabet, or -1.
int symbol_value(uint8_t c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

Base64Error at(Base64Error::Kind kind, std::string_view text, size_t offset) {
    return {kind, offset, static_cast<uint8_t>(text[offset])};
}

// The strict rules, checked by hand: the decoder below tells only that it failed, not where or why,
// and it must not be the only judge of what counts as canonical.
std::optional<Base64Error> check_strict(std::string_view text) {
    size_t symbols = text.size();
    while (symbols > 0 && text[symbols - 1] == '=') --symbols;
    const size_t pads = text.size() - symbols;
    // Bytes that never belong first (a stray line end after the padding is the likelier fault), then "="
    // followed by more symbols.
    for (size_t i = 0; i < symbols; ++i) {
        if (text[i] != '=' && symbol_value(static_cast<uint8_t>(text[i])) < 0) {
            return at(Base64Error::Kind::InvalidByte, text, i);
        }
    }
    if (const size_t inner = text.substr(0, symbols).find('='); inner != std::string_view::npos) {
        return at(Base64Error::Kind::InvalidByte, text, inner);
    }
    const size_t tail = symbols % 4;
    if (tail == 1) return Base64Error{Base64Error::Kind::InvalidLength};
    if (pads != (4 - tail) % 4) return Base64Error{Base64Error::Kind::InvalidPadding};
    // Two trailing symbols carry one byte (4 bits spare), three carry two bytes (2 bits spare).
    if (tail != 0) {
        const int spare_mask = tail == 2 ? 0x0f : 0x03;
        if (symbol_value(static_cast<uint8_t>(text[symbols - 1])) & spare_mask) {
            return at(Base64Error::Kind::InvalidLastSymbol, text, symbols - 1);
        }
    }
    return std::nullopt;
}

}  // namespace

std::string Base64Error::message() const {
    switch (kind) {
        case Kind::InvalidByte: return fmt::format("invalid byte {} at offset {}", byte, offset);
        case Kind::InvalidLength: return "invalid input length";
        case Kind::InvalidLastSymbol: return fmt::format("invalid last symbol {} at offset {}", byte, offset);
        case Kind::InvalidPadding: return "invalid padding";
    }
    return "invalid Base64";
}

Diag Base64Error::diag() const {
    auto with_place = [this](std::string name) {
        return Diag::tuple(std::move(name), {Diag::raw(std::to_string(offset)), Diag::raw(std::to_string(byte))});
    };
    switch (kind) {
        case Kind::InvalidByte: return with_place("InvalidByte");
        case Kind::InvalidLength: return Diag::raw("InvalidLength");
        case Kind::InvalidLastSymbol: return with_place("InvalidLastSymbol");
        case Kind::InvalidPadding: return Diag::raw("InvalidPadding");
    }
    return Diag::raw("InvalidBase64");
}

std::expected<std::vector<uint8_t>, Base64Error> base64_decode(std::string_view text) {
    if (auto error = check_strict(text)) return std::unexpected(*error);
    std::vector<uint8_t> out(text.size() / 4 * 3 + 1);
    size_t len = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        // Not reached for text that passed the strict check; the padding is the likeliest culprit.
        return std::unexpected(Base64Error{Base64Error::Kind::InvalidPadding});
    }
    out.resize(len);
    return out;
}

std::string base64_encode(std::span<const uint8_t> bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating zero
    return out;
}

}  // namespace kavet::support
