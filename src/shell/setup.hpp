// The setup hook: finishes the main window (title with the version, decorations, maximised), starts
// the update task and the display watcher, and runs the customer display check once.
#pragma once

#include <functional>

#include "framework/app.hpp"

namespace kavet::shell {

// The background work the hook starts; replaced in tests.
struct SetupSteps {
    std::function<void(framework::AppHandle)> start_update;
    std::function<void(framework::AppHandle)> sync_customer_screen;
    std::function<void(framework::AppHandle)> start_display_watcher;
};

// The real steps: run_update and watch_displays spawned on the task runtime, the check run at once.
SetupSteps default_setup_steps();

// The hook itself; stops the program with "main window not found" when the window "main" is absent.
framework::Result<void> setup_app(framework::AppHandle& app, const SetupSteps& steps = default_setup_steps());

}  // namespace kavet::shell
