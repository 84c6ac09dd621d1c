/*
 * Reads the updater's settings from a JSON object, through one template shared by nlohmann json
 * and ordered_json. Keys are mapped to their canonical spelling first, so unknown keys are skipped
 * and a key given under both spellings counts as a duplicate. Each recognised key is read by
 * read_member, and the windows object by read_windows. After the loop, pubkey must have been seen,
 * and every endpoint must use https unless dangerousInsecureTransportProtocol is true. Each
 * ReadError becomes a SettingsError carrying its message and diagnostic.
 */
#include "plugins/updater/settings.hpp"

#include <array>

#include "plugins/updater/error.hpp"
#include "plugins/updater/settings_json.hpp"

namespace kavet::plugins::updater {

namespace {

template <typename T>
using Read = std::expected<T, ReadError>;

// The names read_install_mode tries, in this order; each accepted spelling comes from
// install_mode_name.
constexpr std::array<InstallMode, 3> INSTALL_MODES = {InstallMode::BasicUi, InstallMode::Quiet,
                                                       InstallMode::Passive};

// The canonical name of a key that is also accepted under a second spelling, or the key itself.
std::string_view canonical_key(std::string_view key) {
    if (key == "dangerous-insecure-transport-protocol") return "dangerousInsecureTransportProtocol";
    if (key == "install-mode") return "installMode";
    if (key == "installer-args") return "installerArgs";
    return key;
}

template <typename Json>
Read<std::string> read_string(const Json& value) {
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
    return value.template get<std::string>();
}

template <typename Json>
Read<std::vector<std::string>> read_strings(const Json& value) {
    if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
    std::vector<std::string> out;
    for (const auto& item : value) {
        auto text = read_string(item);
        if (!text) return std::unexpected(text.error());
        out.push_back(std::move(*text));
    }
    return out;
}

// Every endpoint must be an absolute URL, and the first that is not stops the read. An empty list
// is accepted, and the https check then has nothing to refuse.
template <typename Json>
Read<std::vector<support::Url>> read_endpoints(const Json& value) {
    auto texts = read_strings(value);
    if (!texts) return std::unexpected(texts.error());
    std::vector<support::Url> out;
    for (const auto& text : *texts) {
        auto url = read_absolute_url(text);
        if (!url) return std::unexpected(url.error());
        out.push_back(std::move(*url));
    }
    return out;
}

template <typename Json>
Read<InstallMode> read_install_mode(const Json& value) {
    auto text = read_string(value);
    if (!text) return std::unexpected(text.error());
    // Names match exactly and case-sensitively, so "Quiet" is an unknown variant.
    for (auto mode : INSTALL_MODES)
        if (*text == install_mode_name(mode)) return mode;
    return std::unexpected(ReadError{"unknown variant `" + *text +
                                     "`, expected one of `basicUi`, `quiet`, `passive`"});
}

template <typename Json>
Read<WindowsUpdaterSettings> read_windows(const Json& value) {
    if (!value.is_object()) return std::unexpected(invalid_type(value, "a map"));
    WindowsUpdaterSettings out;
    SeenFields seen;
    for (const auto& [key, item] : value.items()) {
        auto name = canonical_key(key);
        // Other keys inside windows are ignored, just as unknown top-level keys are.
        if (name != "installMode" && name != "installerArgs") continue;
        if (!seen.first_time(name)) return std::unexpected(duplicate_field(name));
        if (name == "installMode") {
            auto mode = read_install_mode(item);
            if (!mode) return std::unexpected(mode.error());
            out.install_mode = *mode;
        } else {
            auto args = read_strings(item);
            if (!args) return std::unexpected(args.error());
            out.installer_args = std::move(*args);
        }
    }
    return out;
}

// One recognised top-level key into `out`.
template <typename Json>
std::optional<ReadError> read_member(std::string_view name, const Json& item, UpdaterSettings& out) {
    if (name == "endpoints") {
        auto endpoints = read_endpoints(item);
        if (!endpoints) return endpoints.error();
        out.endpoints = std::move(*endpoints);
    } else if (name == "pubkey") {
        auto pubkey = read_string(item);
        if (!pubkey) return pubkey.error();
        out.pubkey = std::move(*pubkey);
    } else if (name == "windows") {
        // A null windows value is accepted and leaves the defaults in place.
        if (item.is_null()) return std::nullopt;
        auto windows = read_windows(item);
        if (!windows) return windows.error();
        out.windows = std::move(*windows);
    } else {
        if (!item.is_boolean()) return invalid_type(item, "a boolean");
        out.dangerous_insecure_transport_protocol = item.template get<bool>();
    }
    return std::nullopt;
}

SettingsError from_read_error(ReadError error) {
    auto diag = error.diag();
    return SettingsError{std::move(error.message), std::move(diag)};
}

template <typename Json>
std::expected<UpdaterSettings, SettingsError> read_settings(const Json& entry) {
    if (!entry.is_object()) return std::unexpected(from_read_error(invalid_type(entry, "a map")));
    UpdaterSettings out;
    SeenFields seen;
    for (const auto& [key, item] : entry.items()) {
        auto name = canonical_key(key);
        if (name != "endpoints" && name != "pubkey" && name != "windows" &&
            name != "dangerousInsecureTransportProtocol")
            continue;
        if (!seen.first_time(name)) return std::unexpected(from_read_error(duplicate_field(name)));
        if (auto error = read_member(name, item, out)) return std::unexpected(from_read_error(std::move(*error)));
    }
    // first_time answers true only when pubkey never appeared. The check comes after the loop
    // because pubkey may be at any position in the object.
    if (seen.first_time("pubkey")) return std::unexpected(from_read_error(missing_field("pubkey")));
    // Checked after the whole object has been read, so the flag counts whether it comes before or
    // after endpoints. With the flag false, a single http endpoint refuses the settings.
    if (!out.dangerous_insecure_transport_protocol) {
        for (const auto& endpoint : out.endpoints) {
            if (endpoint.scheme() != "https") {
                auto error = UpdaterError::insecure_transport_protocol();
                return std::unexpected(SettingsError{error.message(), error.diag()});
            }
        }
    }
    return out;
}

}  // namespace

std::string_view install_mode_name(InstallMode mode) {
    switch (mode) {
        case InstallMode::BasicUi: return "basicUi";
        case InstallMode::Quiet: return "quiet";
        case InstallMode::Passive: return "passive";
    }
    // Reached only for a value outside the three enumerators.
    return "passive";
}

std::expected<UpdaterSettings, SettingsError> read_updater_settings(const nlohmann::json& entry) {
    return read_settings(entry);
}

std::expected<UpdaterSettings, SettingsError> read_updater_settings(const nlohmann::ordered_json& entry) {
    return read_settings(entry);
}

}  // namespace kavet::plugins::updater
