#include "shell/setup.hpp"

#include "framework/window_ops.hpp"
#include "shell/constants.hpp"

namespace kavet::shell {

using framework::AppHandle;

framework::Result<void> setup_app(AppHandle& app, const SetupSteps& steps) {
    const std::string version = app.package_version();
    if (auto main = app.find_window(MAIN_WINDOW_LABEL)) (void)framework::set_window_title(*main, "Kavet v" + version);

    // The update task starts before the main window is required, so it runs even when the steps below fail.
    steps.start_update(app);

    const auto main = app.find_window(MAIN_WINDOW_LABEL);
    if (!main) framework::panic("main window not found");
    if (auto decorated = framework::set_window_decorations(*main, true); !decorated) return decorated;
    if (auto maximized = framework::maximize_window(*main); !maximized) return maximized;

    steps.sync_customer_screen(app);
    steps.start_display_watcher(app);
    return {};
}

}  // namespace kavet::shell
