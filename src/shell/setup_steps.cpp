// The setup hook's real steps, in a file of their own: a benchmark build links steps of its own first.
#include "framework/runtime.hpp"
#include "shell/customer_screen.hpp"
#include "shell/setup.hpp"
#include "shell/update.hpp"

namespace kavet::shell {

using framework::AppHandle;

SetupSteps default_setup_steps() {
    return {
        [](AppHandle app) { framework::spawn_task(run_update(std::move(app))); },
        [](AppHandle app) { sync_customer_screen(std::move(app)); },
        [](AppHandle app) { framework::spawn_task(watch_displays(std::move(app))); },
    };
}

}  // namespace kavet::shell
