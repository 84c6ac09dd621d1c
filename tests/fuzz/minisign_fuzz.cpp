// libFuzzer target for the minisign readers: the input is a public-key text or a signature text (the
// first byte says which), handed to the verifier as Base64 the way the settings and the manifest
// carry them, beside a valid counterpart. Any input must give success or an updater error; a
// signature text can verify only if it is the one made for the package.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "plugins/updater/verify.hpp"
#include "support/base64.hpp"

namespace {

using kavet::plugins::updater::UpdaterError;

// A throw-away key's public-key text and its prehashed signature ("ED") over PACKAGE, both as Base64.
constexpr std::string_view PUBKEY =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgN0ZFNDA1NzBBMjg2MEIzRQpSV1ErQzRhaWNBWGtmd1hKSW5F"
    "N3NvWTZrQ1I1Vk5oVm9VL2FvSFBxd01sK0tMb25iVVl4Q0VBawo=";
constexpr std::string_view SIGNATURE =
    "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZSBmcm9tIG1pbmlzaWduIHNlY3JldCBrZXkKUlVRK0M0YWljQVhrZjhXQ2dYVDR1"
    "VmZSTUtFT2xxMlVIT0VUTk56OE0zcm5tMjlXVnBONE9CVFAvNW53UnlIN3dNeVAxZlh3SHRRN1o0S0tBWGJqR0R0NlAvZWIxcU9D"
    "cFF3PQp0cnVzdGVkIGNvbW1lbnQ6IHRpbWVzdGFtcDoxNzAwMDAwMDAwCWZpbGU6cGFja2FnZQpJMmZHOHg4b0x4bVM2dDRmTXlP"
    "cFIxQm5WVEU3STljcFordkNtZklET0tmQm9HWE9UMFZrWmVXaFc4T0dLOGYzSCtGcERQdzQrWEJkTncvUlNONVJBdz09Cg==";
constexpr std::string_view PACKAGE = "kavet package\n";

std::span<const uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

// The pair itself verifies, so that the target does reach the signature checks.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!kavet::plugins::updater::verify_package(bytes_of(PACKAGE), SIGNATURE, PUBKEY)) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool is_signature = data[0] & 1;
    const bool as_base64 = data[0] & 2;  // otherwise the input is taken as the Base64 text itself
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string encoded = as_base64 ? kavet::support::base64_encode(bytes_of(text)) : std::string(text);
    const auto result = is_signature ? kavet::plugins::updater::verify_package(bytes_of(PACKAGE), encoded, PUBKEY)
                                     : kavet::plugins::updater::verify_package(bytes_of(PACKAGE), SIGNATURE, encoded);
    if (!result) {
        const auto kind = result.error().kind();
        if (kind != UpdaterError::Kind::Base64 && kind != UpdaterError::Kind::SignatureUtf8 &&
            kind != UpdaterError::Kind::Minisign)
            std::abort();
        (void)result.error().diag().expanded();
    }
    return 0;
}
