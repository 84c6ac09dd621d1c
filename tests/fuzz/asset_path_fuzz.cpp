// libFuzzer target for the asset protocol's path handling: any request address or path is answered
// with one of the stored files or with nothing, never with anything else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "framework/asset_protocol.hpp"

namespace {

using kavet::framework::AppHandle;
using kavet::framework::AssetSource;
using kavet::framework::ScriptHash;

// A few embedded files, looked up by exact key.
class Assets final : public AssetSource {
public:
    void on_setup(AppHandle&) override {}
    std::optional<std::vector<uint8_t>> read_asset(std::string_view key) const override {
        auto it = files_.find(std::string(key));
        if (it == files_.end()) return std::nullopt;
        return std::vector<uint8_t>(it->second.begin(), it->second.end());
    }
    std::vector<std::pair<std::string_view, std::span<const uint8_t>>> list_assets() const override { return {}; }
    std::vector<ScriptHash> hashes_for_page(std::string_view) const override { return {}; }

    bool holds(const std::vector<uint8_t>& body) const {
        if (body.empty()) return true;
        for (const auto& [key, content] : files_)
            if (std::string(body.begin(), body.end()) == content) return true;
        return false;
    }

private:
    std::map<std::string, std::string> files_ = {
        {"/index.html", "<!DOCTYPE html><html><body>start</body></html>"},
        {"/assets/app.js", "console.log('app');"},
        {"/docs/index.html", "<html>docs</html>"},
        {"/\xC3\xA9t\xC3\xA9.css", "body{}"},
    };
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Assets assets;
    const std::string_view uri(reinterpret_cast<const char*>(data), size);
    const auto response = kavet::framework::serve_asset(assets, uri);
    if (!assets.holds(response.body)) std::abort();
    return 0;
}
