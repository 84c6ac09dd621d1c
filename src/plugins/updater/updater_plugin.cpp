#include "plugins/updater/updater_plugin.hpp"

namespace kavet::plugins::updater {

std::expected<void, std::string> UpdaterPlugin::initialize(framework::AppHandle&, const nlohmann::ordered_json* entry) {
    auto read = read_updater_settings(entry ? *entry : nlohmann::ordered_json());
    if (!read) return std::unexpected("error reading the `updater` entry of the plugin settings: " + read.error().message);
    settings_ = std::move(*read);
    return {};
}

const UpdaterSettings* registered_updater_settings(const framework::AppHandle& app) {
    auto* plugin = dynamic_cast<const UpdaterPlugin*>(app.plugin(PLUGIN_NAME));
    return plugin ? &plugin->settings() : nullptr;
}

}  // namespace kavet::plugins::updater
