// The installer kind lives in a section of its own in the program file, which the installer build
// rewrites after the program is compiled: the marker "KVBT", three letters, a zero byte. Builds that no
// installer build touches (every Linux build) keep the zeros. The bytes are read through a volatile
// access, so the compiler cannot fold the zeros it sees here into the code.
#include "framework/facilities/facilities.hpp"

#include <array>

#if defined(_WIN32)
#define KAVET_BUNDLE_SECTION ".kvbndl"  // PE section names have at most eight characters
#else
#define KAVET_BUNDLE_SECTION ".kavet_bundle"
#endif

extern "C" {
__attribute__((section(KAVET_BUNDLE_SECTION), used)) const char kavet_bundle_type[8] = {'K', 'V', 'B', 'T', 0, 0, 0, 0};
}

namespace kavet::framework {

std::optional<std::string> bundle_type_of(std::string_view code) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> KINDS = {{
        {"NSS", "nsis"}, {"MSI", "msi"}, {"DEB", "deb"}, {"RPM", "rpm"}, {"APP", "app"},
    }};
    for (const auto& [stored, kind] : KINDS)
        if (code == stored) return std::string(kind);
    return std::nullopt;
}

std::optional<std::string> bundle_type() {
    const volatile char* section = kavet_bundle_type;
    const char code[3] = {section[4], section[5], section[6]};
    return bundle_type_of(std::string_view(code, 3));
}

}  // namespace kavet::framework
