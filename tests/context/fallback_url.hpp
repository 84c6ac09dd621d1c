// The start page's fallback address as the asset table writes it into the start page's script.
#pragma once

#include <string>

#include "support/build_config.hpp"

namespace kavet::context::fixtures {

inline std::string fallback_url() { return "https://" + std::string(build_config::PLATFORM_HOST) + "/main?d=1"; }

}  // namespace kavet::context::fixtures
