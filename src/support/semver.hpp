// Semantic versions (Semantic Versioning 2.0.0): strict parsing, the text form, and the total order
// the updater uses, in which build metadata counts after everything else.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "support/diagnostic.hpp"

namespace kavet::support {

struct SemverError {
    std::string message;  // "unexpected end of input while parsing minor version number"
    Diag diag() const { return Diag::tuple("Error", {Diag::text(message)}); }
};

struct Version {
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t patch = 0;
    std::vector<std::string> pre;    // dot-separated pre-release identifiers
    std::vector<std::string> build;  // dot-separated build identifiers

    // Exactly three numeric parts without leading zeros, optional "-pre" and "+build"; no "v", no blanks.
    static std::expected<Version, SemverError> parse(std::string_view text);
    // major.minor.patch[-pre][+build]
    std::string to_string() const;

    // Major, minor, patch; a release above its pre-releases; pre-release identifiers one by one;
    // then build metadata (none below any; numeric by value, more leading zeros higher; numeric
    // below alphanumeric; alphanumeric by bytes; a shorter prefix list below the longer).
    friend std::strong_ordering operator<=>(const Version& a, const Version& b);
    friend bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }
};

}  // namespace kavet::support
