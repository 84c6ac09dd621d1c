// The asset-source interface: how the framework reads the embedded files it serves to web views.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace kavet::framework {

class AppHandle;

// One source of a Content Security Policy, such as "'sha256-...'".
struct ScriptHash {
    enum class Kind { Script, Style };
    Kind kind = Kind::Script;
    std::string_view source;
};

class AssetSource {
public:
    virtual ~AssetSource() = default;
    // Called once on the main thread when the event loop is ready, before the setup hook.
    virtual void on_setup(AppHandle& app) = 0;
    // The decoded file for a request path ("/index.html"), or nothing for a missing key or a damaged file.
    virtual std::optional<std::vector<uint8_t>> read_asset(std::string_view key) const = 0;
    // Every stored (path, stored bytes) pair in slot order.
    virtual std::vector<std::pair<std::string_view, std::span<const uint8_t>>> list_assets() const = 0;
    // The script hashes that a page's policy would list.
    virtual std::vector<ScriptHash> hashes_for_page(std::string_view page_key) const = 0;
};

}  // namespace kavet::framework
