// The shell's fixed names and addresses.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "support/build_config.hpp"

namespace kavet::shell {

inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";
inline constexpr std::string_view CUSTOMER_SCREEN_LABEL = "customer-screen";
inline constexpr std::string_view CUSTOMER_SCREEN_TITLE = "Kavet Customer Screen";
inline constexpr std::string_view DEVICE_QUERY = "d=1";

// "https://<host>/main", by default on the platform host of the program's build settings
inline std::string platform_main_url(std::string_view host = build_config::PLATFORM_HOST) {
    return "https://" + std::string(host) + "/main";
}
// "https://<platform host>/device/screen/customer/index"
inline std::string customer_screen_url() {
    return "https://" + std::string(build_config::PLATFORM_HOST) + "/device/screen/customer/index";
}

inline constexpr std::chrono::milliseconds PLACEMENT_DELAY{120};
inline constexpr std::chrono::seconds DISPLAY_POLL_PERIOD{3};

}  // namespace kavet::shell
