// The page side of the page-to-shell bridge: the start-up script every page of every window gets
// before its own scripts. It carries this run's invoke key and offers invoke(cmd, args, options).
#pragma once

#include <string>
#include <string_view>

namespace kavet::framework {

std::string bridge_script(std::string_view invoke_key);

}  // namespace kavet::framework
