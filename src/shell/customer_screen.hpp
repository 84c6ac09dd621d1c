// The customer display: the check that opens the window "customer-screen" when two or more displays
// are attached and closes it when fewer remain, the task that moves a new customer window onto its
// display, and the watcher that runs the check every few seconds. The window registry is the only
// state; every run reads the windows and the display list afresh.
#pragma once

#include <string>

#include "framework/app.hpp"
#include "framework/runtime.hpp"
#include "framework/types.hpp"
#include "shell/constants.hpp"

namespace kavet::shell {

// What the check hands to one placement task: the new window and the target display's corner and
// full size (not its work area).
struct PlacementJob {
    framework::Window window;
    framework::PhysicalPosition position;
    framework::PhysicalSize size;
};

// One run of the check. Runs on the main thread (setup hook) or on a worker (watcher); never two at
// once. Reports nothing to its caller: every failure is a log record. `customer_url` is the page's
// address without the device query.
void sync_customer_screen(const framework::AppHandle& app,
                          const std::string& customer_url = customer_screen_url());

// Waits PLACEMENT_DELAY, then moves, sizes and maximises the window on its display, logs where it
// ended up and gives it the focus. Every failed step is ignored.
framework::Task<void> place_customer_screen(PlacementJob job);

// Runs the check at once and then every DISPLAY_POLL_PERIOD, one run after another; never ends.
framework::Task<void> watch_displays(framework::AppHandle app);

}  // namespace kavet::shell
