// Calls back into a page: runs the callback that the page registered with core.registerCallback
// (its id) with a JSON payload, in the current page of the window labelled `window`. From any thread;
// the calls run on the main thread in the order they were made from one thread. A window that is gone
// by then, or a page without the page API, lets the call drop.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "framework/app.hpp"

namespace kavet::framework {

void run_page_callback(const AppHandle& app, std::string window, uint64_t callback_id, nlohmann::json payload);

// The script that run_page_callback runs.
std::string page_callback_script(uint64_t callback_id, const nlohmann::json& payload);

}  // namespace kavet::framework
