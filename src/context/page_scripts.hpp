// The framework's four page-side API scripts, embedded at build time from src/framework/scripts/: the
// page API object window.__KAVET__, then the logging, URL-opener and updater members, in that order.
#pragma once

#include <string_view>
#include <vector>

namespace kavet::context {

// Plain UTF-8 JavaScript texts in static storage, in the order the framework injects them.
std::vector<std::string_view> page_api_scripts();

}  // namespace kavet::context
