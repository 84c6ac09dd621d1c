#include "plugins/single_instance/single_instance_plugin.hpp"

#include "platform/system.hpp"

namespace kavet::plugins::single_instance {

SingleInstancePlugin::SingleInstancePlugin(SecondInstanceCallback callback) : callback_(std::move(callback)) {}

SingleInstancePlugin::~SingleInstancePlugin() = default;

std::expected<void, std::string> SingleInstancePlugin::initialize(framework::AppHandle& app,
                                                                  const nlohmann::ordered_json*) {
    platform::SingleInstanceConfig config;
    config.identifier = app.context().settings.identifier;
    // The listener lives in this facility, which the application owns: it keeps only a weak handle.
    const framework::WeakAppHandle weak(app);
    config.on_second_instance = [weak, callback = callback_](platform::SecondInstanceArgs received) {
        auto app = weak.lock();
        if (app && callback) callback(*app, std::move(received.args), std::move(received.cwd));
    };
    config.post_to_main = [weak](std::function<void()> task) {
        auto app = weak.lock();
        return app && app->post(std::move(task));
    };

    auto start = platform::start_single_instance(config);
    role_ = start.role;
    switch (start.role) {
    case platform::SingleInstanceRole::HandedOver:
        // Nothing is logged: the logger does not exist yet, and this start ends here.
        app.cleanup_before_exit();
        platform::exit_now(0);
    case platform::SingleInstanceRole::Unlinked:
        break;  // runs on as a full instance that receives no hand-overs
    case platform::SingleInstanceRole::FirstInstance:
        hold_ = std::move(start.hold);
        break;
    }
    return {};
}

void SingleInstancePlugin::on_exit() { hold_.reset(); }

}  // namespace kavet::plugins::single_instance
