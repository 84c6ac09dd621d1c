// The release check: asks the attempt's endpoints one after another for a release manifest and
// decides whether a version newer than the running one is published for this platform. Runs on the
// calling thread (the update task's worker) and blocks while it asks.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugins/updater/attempt.hpp"
#include "plugins/updater/error.hpp"
#include "plugins/updater/manifest.hpp"

namespace kavet::plugins::updater {

// The target of the facility's own log records.
inline constexpr std::string_view UPDATER_LOG_TARGET = "kavet::plugins::updater";
// The User-Agent of its requests.
inline constexpr std::string_view UPDATER_USER_AGENT = "kavet-updater/1.0.0";
// The largest release manifest body read, counted after decoding; a manifest is a few kilobytes.
inline constexpr size_t MAX_MANIFEST_SIZE = 1 << 20;

struct AvailableUpdate {
    std::string current_version;  // the running version's text
    std::string version;          // the release's, without leading "v" characters
    std::optional<DateTime> date;
    std::optional<std::string> notes;
    support::Url download_url;
    std::string signature;
    nlohmann::json raw_json;  // the manifest as received

    // What the download and the installer hand-over need from the attempt.
    UpdaterSettings settings;
    std::string package_name;
    std::vector<http::Header> headers;
    std::optional<std::string> proxy;
    std::vector<std::string> installer_args;
    std::vector<std::string> args;
    std::filesystem::path install_dir;
    std::function<void()> before_exit;
    std::optional<std::chrono::milliseconds> timeout;  // a cap on the download request, when a page set one
};

// The version text as it goes into a request address: bytes 0x00 to 0x1F, 0x7F, "+" and every byte
// of 0x80 or more as "%XX" ("1.0.7+build.5" gives "1.0.7%2Bbuild.5").
std::string encode_version(std::string_view version);

// The request address of one endpoint: its normalised text with the placeholders of the version,
// target and architecture replaced (encoded forms first), parsed anew.
std::expected<support::Url, UpdaterError> request_url(const support::Url& endpoint, const support::Version& version,
                                                      std::string_view target, std::string_view arch);

// Nothing when no newer release exists for the attempt's platform; the error of the last failed
// endpoint, ReleaseNotFound, TargetNotFound, UrlParse or HttpClient otherwise. A redirect of an https
// endpoint to plain http is a transport failure; a body above MAX_MANIFEST_SIZE ends the check with
// HttpClient. Running out of memory ends it with Io (out of memory), never with an exception.
std::expected<std::optional<AvailableUpdate>, UpdaterError> check_for_update(const UpdateAttempt& attempt);

}  // namespace kavet::plugins::updater
