// The framework's own facilities ("path", "event", "window", "webview", "app", "resources", "image",
// "menu"), in the order in which the application registers and initialises them, before the
// facilities the application registers itself.
#pragma once

#include <memory>
#include <vector>

#include "framework/plugin.hpp"

namespace kavet::framework {

std::vector<std::unique_ptr<Plugin>> framework_facilities();

}  // namespace kavet::framework
