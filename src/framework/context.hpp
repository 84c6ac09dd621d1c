// The compiled-in record an application starts with: settings, package information, the default
// window icon, the permission authority, the embedded assets and the page-side scripts. Built once,
// read-only afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/assets.hpp"
#include "framework/permissions/authority.hpp"
#include "framework/window_spec.hpp"
#include "support/semver.hpp"
#include "support/url.hpp"

namespace kavet::framework {

struct SecuritySettings {
    std::optional<std::string> csp;
    std::optional<std::string> dev_csp;
    bool freeze_prototype = false;
    bool dangerous_disable_asset_csp_modification = false;
    bool asset_protocol_enabled = false;
    std::vector<std::string> asset_protocol_scope;
    std::map<std::string, std::string> headers;
    enum class Pattern { Brownfield, Isolation } pattern = Pattern::Brownfield;
    std::vector<std::string> capabilities;
};

struct AppConfig {
    std::vector<WindowSpec> windows;
    SecuritySettings security;
    std::optional<nlohmann::json> tray_icon;
    bool global_page_api = false;
    bool mac_os_private_api = false;
    bool enable_gtk_app_id = false;
};

struct BuildConfig {
    std::optional<support::Url> dev_url;
    // The front end: a folder of embedded files ("../dist") or, in development, an address.
    enum class FrontendKind { Folder, Url } frontend_kind = FrontendKind::Folder;
    std::string frontend_dist;
};

struct BundleConfig {
    std::vector<std::string> icons;
    std::optional<std::string> webview_fixed_runtime_path;  // absent: the runtime installed on the system
    std::unordered_map<std::string, std::string> file_associations;
};

// Per-facility settings by facility name.
using PluginSettings = std::unordered_map<std::string, nlohmann::ordered_json>;

struct AppSettings {
    std::optional<std::string> product_name;
    std::optional<std::string> main_binary_name;
    std::optional<std::string> version;
    std::string identifier;
    AppConfig app;
    BuildConfig build;
    BundleConfig bundle;
    PluginSettings plugins;
    std::optional<std::string> schema;
};

struct PackageMeta {
    std::string name;
    support::Version version;
    std::string_view authors;
    std::string_view description;
    std::string_view module_name;
};

// RGBA pixels, rows top to bottom; static bytes of the program image or owned bytes.
struct IconImage {
    std::span<const uint8_t> pixels;
    uint32_t width = 0;
    uint32_t height = 0;
    std::shared_ptr<const std::vector<uint8_t>> owned;  // keeps owned pixels alive; empty for static ones
};


struct AppContext {
    AppSettings settings;
    PackageMeta package;
    std::optional<std::vector<uint8_t>> reserved_bytes;
    std::optional<IconImage> default_window_icon;
    PermissionAuthority permissions;  // built from the compiled-in PermissionGrants
    std::unique_ptr<AssetSource> asset_source;
    std::optional<std::vector<std::string_view>> page_api_scripts;
};

}  // namespace kavet::framework
