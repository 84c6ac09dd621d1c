/*
 * Focuses the existing window "main" on a second start, if found; the arguments, working directory
 * and focus result are ignored.
 */
#include "shell/second_instance.hpp"

#include "framework/window_ops.hpp"
#include "shell/constants.hpp"

namespace kavet::shell {

void on_second_instance(framework::AppHandle& app, std::vector<std::string> /*args*/, std::string /*cwd*/) {
    if (auto main = app.find_window(MAIN_WINDOW_LABEL)) (void)framework::focus_window(*main);
}

}  // namespace kavet::shell
