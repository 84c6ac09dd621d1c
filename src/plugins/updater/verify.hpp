// Minisign verification of a downloaded package: the public key and the signature arrive as standard
// Base64 of their minisign text forms; "Ed" signatures cover the package bytes, "ED" signatures its
// BLAKE2b-512 digest, and the global signature covers the signature and its trusted comment.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "plugins/updater/error.hpp"

namespace kavet::plugins::updater {

// Fails with Base64, SignatureUtf8 or Minisign, checking in this order: the key's Base64 and UTF-8,
// the key text, the signature's Base64 and UTF-8, the signature text, the key identifier, the
// signature over the package, the global signature.
std::expected<void, UpdaterError> verify_package(std::span<const uint8_t> package,
                                                 std::string_view signature_base64,
                                                 std::string_view pubkey_base64);

}  // namespace kavet::plugins::updater
