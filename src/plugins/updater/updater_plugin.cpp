#include "plugins/updater/updater_plugin.hpp"

#include "platform/single_instance_transport.hpp"
#include "platform/system.hpp"
#include "plugins/updater/page_commands.hpp"

namespace kavet::plugins::updater {

std::expected<void, std::string> UpdaterPlugin::initialize(framework::AppHandle& app, const nlohmann::ordered_json* entry) {
    auto read = read_updater_settings(entry ? *entry : nlohmann::ordered_json());
    if (!read) return std::unexpected("error reading the `updater` entry of the plugin settings: " + read.error().message);
    settings_ = std::move(*read);
    app_ = framework::WeakAppHandle(app);
    return {};
}

bool UpdaterPlugin::handle_command(framework::Invoke& call) {
    auto app = app_.lock();
    if (!app) return false;
    return handle_page_command(*app, call, hand_over_);
}

const UpdaterSettings* registered_updater_settings(const framework::AppHandle& app) {
    auto* plugin = dynamic_cast<const UpdaterPlugin*>(app.plugin(PLUGIN_NAME));
    return plugin ? &plugin->settings() : nullptr;
}

AttemptInputs attempt_inputs(const framework::AppHandle& app) {
    const UpdaterSettings* settings = registered_updater_settings(app);
    return {
        settings ? *settings : UpdaterSettings{},
        app.context().package.name,
        app.context().package.version,
        platform::current_command_line(),
        platform::executable_path(),
        // The framework's clean-up before exit, on the main thread, waited for. An update found by a page
        // is kept in the application's resource table: a full handle here would keep the application.
        [weak = framework::WeakAppHandle(app)] {
            if (std::optional<framework::AppHandle> app = weak.lock())
                (void)app->run_on_main([app = *app] { app.cleanup_before_exit(); });
        },
    };
}

}  // namespace kavet::plugins::updater
