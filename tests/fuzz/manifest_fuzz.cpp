// libFuzzer target for the release manifest reader: any input must give a manifest or an error,
// never a crash, a sanitizer report or an inconsistent result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "plugins/updater/manifest.hpp"

using kavet::plugins::updater::read_release_manifest;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto manifest = read_release_manifest(text);
    if (!manifest) {
        if (manifest.error().message.empty()) std::abort();
        return 0;
    }
    // The check parses the same body as a JSON document first: what reads must also parse.
    if (!nlohmann::json::accept(text)) std::abort();
    // The version's text reads back as the same version.
    auto again = kavet::support::Version::parse(manifest->version.to_string());
    if (!again || !(*again == manifest->version)) std::abort();
    if (manifest->pub_date) {
        auto date = kavet::plugins::updater::parse_rfc3339(manifest->pub_date->to_rfc3339());
        if (!date || !(*date == *manifest->pub_date)) std::abort();
    }
    // Either a platform table or the single entry, never neither.
    if (!manifest->platforms && !manifest->single) std::abort();
    (void)manifest->diag().expanded();
    return 0;
}
