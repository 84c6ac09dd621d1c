// libFuzzer target for the URL parser: any input, alone or against a base, parses or fails with a
// kind; a parsed URL's serialisation is printable ASCII and parses again to the same URL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "support/url.hpp"

using kavet::support::Url;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const Url base = *Url::parse("https://user@release.kavet.example:8443/a/b/c?q#f");
    const bool relative = data[0] & 1;
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto url = Url::parse(input, relative ? &base : nullptr);
    if (!url) {
        (void)kavet::support::url_error_message(url.error());
        return 0;
    }
    for (unsigned char c : url->href())
        if (c < 0x20 || c > 0x7E) std::abort();
    const auto again = Url::parse(url->href());
    if (!again || again->href() != url->href()) std::abort();
    return 0;
}
