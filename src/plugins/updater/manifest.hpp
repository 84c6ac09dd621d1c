// ReleaseManifest: the JSON object a release endpoint answers with, read by its rules: keys in
// document order, unknown keys ignored, a key given twice refused (also `version` with `name`),
// leading "v" characters removed from the version, absolute URLs, an RFC 3339 `pub_date`, and a
// download address and signature either per platform or once at the top level.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "plugins/updater/manifest_date.hpp"
#include "plugins/updater/settings_json.hpp"
#include "support/diagnostic.hpp"
#include "support/semver.hpp"
#include "support/url.hpp"

namespace kavet::plugins::updater {

struct ReleasePlatformEntry {
    support::Url url;
    std::string signature;  // minisign signature, Base64
    support::Diag diag() const;
};

struct ReleaseManifest {
    support::Version version;  // without the leading "v" characters
    std::optional<std::string> notes;
    std::optional<DateTime> pub_date;
    // With a `platforms` object: its entries by platform key; the top-level url and signature are
    // then read for their types only. Without one: the single top-level entry.
    std::optional<std::map<std::string, ReleasePlatformEntry>> platforms;
    std::optional<ReleasePlatformEntry> single;

    // The entry for `platform_key` (exact match) or the single entry; null when the table lacks it.
    const ReleasePlatformEntry* entry_for(std::string_view platform_key) const;
    support::Diag diag() const;
};

// Reads a manifest from JSON text. The error's message is the reader's text, for example
// "missing field `version`" or "the `url` field was not set on the updater response".
std::expected<ReleaseManifest, ReadError> read_release_manifest(std::string_view json_text);

}  // namespace kavet::plugins::updater
