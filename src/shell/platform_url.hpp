// The shell's one page command, get_platform_url: the address of the platform's main page.
#pragma once

#include <string>

#include "framework/invoke.hpp"

namespace kavet::shell {

// "https://<platform host>/main?d=1", the same for every caller and every call.
std::string platform_main_page_address();

// The application's command handler: answers "get_platform_url" (exactly that name) and returns true;
// returns false for every other name, which the framework then refuses.
bool handle_command(framework::Invoke& call);

}  // namespace kavet::shell
