// The updater facility ("updater"): reads its settings entry once while the application is built and
// keeps it for the update cycle; answers the pages' commands check, download, install and
// download_and_install (page_commands.hpp) on the same check, download and installer code.
#pragma once

#include <optional>

#include "framework/app.hpp"
#include "framework/plugin.hpp"
#include "plugins/updater/attempt.hpp"
#include "plugins/updater/install.hpp"
#include "plugins/updater/settings.hpp"

namespace kavet::plugins::updater {

inline constexpr std::string_view PLUGIN_NAME = "updater";

class UpdaterPlugin : public framework::Plugin {
public:
    std::string_view name() const override { return PLUGIN_NAME; }
    std::expected<void, std::string> initialize(framework::AppHandle& app, const nlohmann::ordered_json* settings) override;
    bool handle_command(framework::Invoke& call) override;
    const UpdaterSettings& settings() const { return *settings_; }

    // Tests watch the installer hand-over of a page's install without ending the process.
    void set_hand_over(HandOver hand_over) { hand_over_ = std::move(hand_over); }

private:
    std::optional<UpdaterSettings> settings_;
    framework::WeakAppHandle app_;  // the application owns this plugin
    HandOver hand_over_ = HandOver::system();
};

// The settings the application's updater facility read, or null when no updater is registered.
const UpdaterSettings* registered_updater_settings(const framework::AppHandle& app);

// What an update attempt of this application is built from: the facility's settings, the package's
// name and version, the process's arguments and executable, and the framework's clean-up before exit.
AttemptInputs attempt_inputs(const framework::AppHandle& app);

}  // namespace kavet::plugins::updater
