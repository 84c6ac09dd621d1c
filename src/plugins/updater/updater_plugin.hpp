// The updater facility ("updater"): reads its settings entry once while the application is built and
// keeps it for the update cycle.
#pragma once

#include <optional>

#include "framework/app.hpp"
#include "framework/plugin.hpp"
#include "plugins/updater/settings.hpp"

namespace kavet::plugins::updater {

inline constexpr std::string_view PLUGIN_NAME = "updater";

class UpdaterPlugin : public framework::Plugin {
public:
    std::string_view name() const override { return PLUGIN_NAME; }
    std::expected<void, std::string> initialize(framework::AppHandle& app, const nlohmann::ordered_json* settings) override;
    const UpdaterSettings& settings() const { return *settings_; }

private:
    std::optional<UpdaterSettings> settings_;
};

// The settings the application's updater facility read, or null when no updater is registered.
const UpdaterSettings* registered_updater_settings(const framework::AppHandle& app);

}  // namespace kavet::plugins::updater
