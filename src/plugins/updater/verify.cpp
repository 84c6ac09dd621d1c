/*
 * Checks a downloaded package against a minisign signature with libsodium. Both Base64 inputs are
 * decoded to text, split into lines and parsed into fixed-size key and signature records. The key
 * identifiers are then compared, and two Ed25519 checks run: one over the package or its digest,
 * then the global one over the signature and the trusted comment. Each failure returns at once, so
 * a later check runs only when every earlier one passed.
 */
#include "plugins/updater/verify.hpp"

#include "support/utf8.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "plugins/updater/quote.hpp"
#include "support/base64.hpp"

namespace kavet::plugins::updater {
namespace {

using Bytes = std::vector<uint8_t>;

// Only the text after this prefix on the third line is kept, and that text is what the global
// signature covers.
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";
constexpr size_t KEY_ID_BYTES = 8;
constexpr size_t PUBLIC_KEY_BYTES = 2 + KEY_ID_BYTES + crypto_sign_PUBLICKEYBYTES;  // 42
constexpr size_t SIGNATURE_BYTES = 2 + KEY_ID_BYTES + crypto_sign_BYTES;            // 74

struct PublicKey {
    std::array<uint8_t, KEY_ID_BYTES> id{};
    std::array<uint8_t, crypto_sign_PUBLICKEYBYTES> key{};
};

struct Signature {
    bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 digest
    std::array<uint8_t, KEY_ID_BYTES> key_id{};
    std::array<uint8_t, crypto_sign_BYTES> signature{};
    std::string trusted_comment;
    std::array<uint8_t, crypto_sign_BYTES> global_signature{};
};

std::unexpected<UpdaterError> fail(MinisignErrorKind kind) { return std::unexpected(UpdaterError::minisign(kind)); }

// Lines end with LF, a CR before it dropped; a final LF starts no further line.
std::vector<std::string_view> text_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A CR is dropped only before an LF, so a last line with no LF after it keeps a trailing
        // CR. For example, "a\r\nb\n" gives "a" and "b", and "a\n\nb" gives "a", "" and "b".
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return lines;
}

// The Base64 setting or manifest field, decoded to its minisign text.
std::expected<std::string, UpdaterError> decode_text(std::string_view base64) {
    auto bytes = support::base64_decode(base64);
    if (!bytes) return std::unexpected(UpdaterError::base64(bytes.error().message(), bytes.error().diag()));
    std::string text(bytes->begin(), bytes->end());
    // Invalid UTF-8 fails as SignatureUtf8 for the key as well as for the signature, and the error
    // carries the Base64 input.
    if (!support::is_valid_utf8(text)) return std::unexpected(UpdaterError::signature_utf8(std::string(base64)));
    return text;
}

// A Base64 line of the text form, which must decode to exactly `size` bytes.
std::expected<Bytes, UpdaterError> decode_line(std::string_view line, size_t size) {
    auto bytes = support::base64_decode(line);
    // A decoding failure and a wrong length both become InvalidEncoding, and the Base64 reader's
    // own message is dropped.
    if (!bytes || bytes->size() != size) return fail(MinisignErrorKind::InvalidEncoding);
    return std::move(*bytes);
}

// The caller must keep offset + N within the bytes, and decode_line's exact sizes ensure it. For
// example, take<crypto_sign_PUBLICKEYBYTES> at offset 10 reads the last 32 of the key's 42 bytes.
template <size_t N>
std::array<uint8_t, N> take(const Bytes& bytes, size_t offset) {
    std::array<uint8_t, N> out{};
    std::copy_n(bytes.begin() + static_cast<ptrdiff_t>(offset), N, out.begin());
    return out;
}

std::expected<PublicKey, UpdaterError> read_public_key(std::string_view text) {
    const auto lines = text_lines(text);
    // The first line is skipped; the key is the Base64 on the second line.
    if (lines.size() < 2) return fail(MinisignErrorKind::InvalidEncoding);
    auto raw = decode_line(lines[1], PUBLIC_KEY_BYTES);
    if (!raw) return std::unexpected(raw.error());
    if ((*raw)[0] != 'E' || ((*raw)[1] != 'd' && (*raw)[1] != 'D')) return fail(MinisignErrorKind::UnsupportedAlgorithm);
    return PublicKey{take<KEY_ID_BYTES>(*raw, 2), take<crypto_sign_PUBLICKEYBYTES>(*raw, 2 + KEY_ID_BYTES)};
}

std::expected<Signature, UpdaterError> read_signature(std::string_view text) {
    const auto lines = text_lines(text);
    // The first line is skipped, then come the signature, the trusted comment and the global
    // signature. Both Base64 lines are decoded before the prefix and the algorithm are checked, so
    // a bad encoding is reported ahead of an unsupported algorithm.
    if (lines.size() < 4) return fail(MinisignErrorKind::InvalidEncoding);
    auto raw = decode_line(lines[1], SIGNATURE_BYTES);
    if (!raw) return std::unexpected(raw.error());
    auto global = decode_line(lines[3], crypto_sign_BYTES);
    if (!global) return std::unexpected(global.error());
    if (!lines[2].starts_with(TRUSTED_PREFIX)) return fail(MinisignErrorKind::InvalidEncoding);
    if ((*raw)[0] != 'E' || ((*raw)[1] != 'd' && (*raw)[1] != 'D')) return fail(MinisignErrorKind::UnsupportedAlgorithm);
    Signature sig;
    sig.prehashed = (*raw)[1] == 'D';
    sig.key_id = take<KEY_ID_BYTES>(*raw, 2);
    sig.signature = take<crypto_sign_BYTES>(*raw, 2 + KEY_ID_BYTES);
    sig.trusted_comment = std::string(lines[2].substr(TRUSTED_PREFIX.size()));
    sig.global_signature = take<crypto_sign_BYTES>(*global, 0);
    return sig;
}

bool signature_holds(std::span<const uint8_t> signature, std::span<const uint8_t> message, const PublicKey& key) {
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), key.key.data()) == 0;
}

}  // namespace

std::expected<void, UpdaterError> verify_package(std::span<const uint8_t> package, std::string_view signature_base64,
                                                 std::string_view pubkey_base64) {
    // sodium_init returns 0 when it first sets up and 1 when it was already set up, so calling it
    // on each verification is harmless; only a negative result fails.
    if (sodium_init() < 0) return fail(MinisignErrorKind::InvalidSignature);
    auto key_text = decode_text(pubkey_base64);
    if (!key_text) return std::unexpected(key_text.error());
    auto key = read_public_key(*key_text);
    if (!key) return std::unexpected(key.error());
    auto sig_text = decode_text(signature_base64);
    if (!sig_text) return std::unexpected(sig_text.error());
    auto sig = read_signature(*sig_text);
    if (!sig) return std::unexpected(sig.error());
    // Identifiers are compared before any cryptography, so a package signed with another key fails
    // as UnexpectedKeyId, not InvalidSignature.
    if (sig->key_id != key->id) return fail(MinisignErrorKind::UnexpectedKeyId);

    // crypto_generichash with its largest output length gives the 64-byte BLAKE2b digest that a
    // prehashed signature covers.
    std::array<uint8_t, crypto_generichash_BYTES_MAX> digest{};
    std::span<const uint8_t> message = package;
    if (sig->prehashed) {
        crypto_generichash(digest.data(), digest.size(), package.data(), package.size(), nullptr, 0);
        message = digest;
    }
    if (!signature_holds(sig->signature, message, *key)) return fail(MinisignErrorKind::InvalidSignature);

    // The global message is the signature bytes followed by the trusted comment without its
    // prefix, so a changed comment fails here.
    Bytes global_message(sig->signature.begin(), sig->signature.end());
    global_message.insert(global_message.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
    if (!signature_holds(sig->global_signature, global_message, *key)) return fail(MinisignErrorKind::InvalidSignature);
    return {};
}

}  // namespace kavet::plugins::updater
