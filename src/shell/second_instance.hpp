// What the running instance does when a second start hands over: it brings its window "main" to the
// front (only when visible, not minimised and not already in front) and ignores the arguments.
#pragma once

#include <string>
#include <vector>

#include "framework/app.hpp"

namespace kavet::shell {

// The single-instance callback. Without a window "main" (not created yet, or closing) it does nothing.
void on_second_instance(framework::AppHandle& app, std::vector<std::string> args, std::string cwd);

}  // namespace kavet::shell
