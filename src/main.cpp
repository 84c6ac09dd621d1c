// The program's entry: the application builder with its three facilities, the command handler and the
// setup hook; the compiled-in context built on a thread of its own; then the event loop for good.
#include <memory>

#include "context/app_context.hpp"
#include "framework/app.hpp"
#include "framework/native_backend.hpp"
#include "platform/system.hpp"
#include "plugins/log/log_plugin.hpp"
#include "plugins/single_instance/single_instance_plugin.hpp"
#include "plugins/updater/updater_plugin.hpp"
#include "shell/platform_url.hpp"
#include "shell/second_instance.hpp"
#include "shell/setup.hpp"

using namespace kavet;

int main() {
    platform::reserve_standard_streams();
    framework::Builder builder;
    builder.register_plugin(std::make_unique<plugins::updater::UpdaterPlugin>());
    builder.register_plugin(std::make_unique<plugins::single_instance::SingleInstancePlugin>(shell::on_second_instance));
    builder.register_plugin(std::make_unique<plugins::log::LogPlugin>(plugins::log::Level::Info));
    builder.set_command_handler(shell::handle_command);
    builder.set_setup_hook([](framework::AppHandle& app) { return shell::setup_app(app); });

    framework::AppContext context = context::build_context_on_thread();

    const framework::Error error =
        framework::run_app(std::move(builder), std::move(context), framework::make_native_backend());
    framework::panic("error while running the application: " + error.diag().expanded());
}
