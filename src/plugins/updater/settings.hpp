// UpdaterSettings: the updater facility's entry of the plugin settings ("endpoints", "pubkey",
// "windows" with "installMode" and "installerArgs", the insecure-transport switch), read once at
// start-up with its aliases, defaults and the rule that every endpoint uses https.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/diagnostic.hpp"
#include "support/url.hpp"

namespace kavet::plugins::updater {

// How the Windows installer runs.
enum class InstallMode { BasicUi, Quiet, Passive };

// "basicUi", "quiet", "passive": the settings' spelling.
std::string_view install_mode_name(InstallMode mode);

struct WindowsUpdaterSettings {
    InstallMode install_mode = InstallMode::Passive;
    std::vector<std::string> installer_args;
};

struct UpdaterSettings {
    std::vector<support::Url> endpoints;
    std::string pubkey;  // Base64 of the minisign public-key text; decoded only when a package is verified
    std::optional<WindowsUpdaterSettings> windows;
    bool dangerous_insecure_transport_protocol = false;

    // The windows object's values, or their defaults when it is absent.
    InstallMode install_mode() const { return windows ? windows->install_mode : InstallMode::Passive; }
    std::vector<std::string> installer_args() const {
        return windows ? windows->installer_args : std::vector<std::string>{};
    }
};

// Why the entry does not read: the reader's text and its diagnostic form (Error("...") for the
// reading itself, InsecureTransportProtocol for an endpoint that is not https).
struct SettingsError {
    std::string message;
    support::Diag detail;
    const support::Diag& diag() const { return detail; }
};

// Reads the "updater" entry. Keys match exactly; unknown keys are ignored; "pubkey" is required;
// every endpoint must be an absolute URL and, unless the insecure switch is on, use https.
std::expected<UpdaterSettings, SettingsError> read_updater_settings(const nlohmann::json& entry);
std::expected<UpdaterSettings, SettingsError> read_updater_settings(const nlohmann::ordered_json& entry);

}  // namespace kavet::plugins::updater
