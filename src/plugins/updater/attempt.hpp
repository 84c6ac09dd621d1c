// UpdateAttempt: everything one update attempt needs, built anew at its start from the settings, the
// package name and version and the running process; and the PlatformKey ("linux-x86_64") that
// picks a release manifest's platform entry.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "plugins/updater/error.hpp"
#include "plugins/updater/http.hpp"
#include "plugins/updater/settings.hpp"
#include "support/semver.hpp"
#include "support/url.hpp"

namespace kavet::plugins::updater {

// The target and architecture of this build: "linux" or "windows"; "x86", "x86_64", "arm" or "aarch64".
std::string_view build_target();
std::string_view build_arch();

struct PlatformKey {
    std::string target;
    std::string arch;
    // "linux-x86_64"
    std::string to_string() const { return target + "-" + arch; }
};

struct UpdateAttempt {
    std::string package_name;
    support::Version package_version;
    UpdaterSettings settings;
    std::vector<support::Url> endpoints;  // never empty
    std::string target;
    std::string arch;
    std::vector<http::Header> headers;               // extra request headers
    std::optional<std::chrono::milliseconds> timeout;  // a cap on each request
    std::optional<std::string> proxy;
    std::vector<std::string> args;  // as the process received them, the program path first
    std::filesystem::path install_dir;  // the folder that holds the running executable
    std::function<void()> before_exit;  // the framework's clean-up, run just before the process ends
    // A page's check may name the manifest's platform entry itself, and accept an older release.
    std::optional<std::string> custom_target;
    bool allow_downgrades = false;

    PlatformKey platform_key() const { return {target, arch}; }
    // The key of the manifest's platform entry: the custom target, else "<target>-<arch>".
    std::string platform_key_text() const { return custom_target ? *custom_target : platform_key().to_string(); }
};

// What an attempt is built from.
struct AttemptInputs {
    UpdaterSettings settings;
    std::string package_name;
    support::Version package_version;
    std::vector<std::string> args;
    std::expected<std::filesystem::path, std::error_code> executable_path;
    std::function<void()> before_exit;
};

// Fails with EmptyEndpoints (no endpoint), Io (the executable path could not be read) or
// FailedToDetermineExtractPath (that path has no parent folder), in this order.
std::expected<UpdateAttempt, UpdaterError> build_update_attempt(AttemptInputs inputs);

}  // namespace kavet::plugins::updater
