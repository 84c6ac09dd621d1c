// Linked into kavet_without_watcher ahead of the shell (watcher_bench.sh): the program's setup steps with
// the display watcher left out. The update task and the one customer display check at start-up stay.
#include "framework/runtime.hpp"
#include "shell/customer_screen.hpp"
#include "shell/setup.hpp"
#include "shell/update.hpp"

namespace kavet::shell {

SetupSteps default_setup_steps() {
    return {
        [](framework::AppHandle app) { framework::spawn_task(run_update(std::move(app))); },
        [](framework::AppHandle app) { sync_customer_screen(std::move(app)); },
        [](framework::AppHandle) {},
    };
}

}  // namespace kavet::shell
