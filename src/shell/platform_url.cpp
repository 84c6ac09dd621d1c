/*
 * Answers the page command get_platform_url with the platform's main page address plus the device
 * query, built anew per call.
 */
#include "shell/platform_url.hpp"

#include "shell/constants.hpp"

namespace kavet::shell {

std::string platform_main_page_address() { return platform_main_url() + "?" + std::string(DEVICE_QUERY); }

bool handle_command(framework::Invoke& call) {
    if (call.command() != "get_platform_url") return false;
    call.resolve(platform_main_page_address());
    return true;
}

}  // namespace kavet::shell
