/*
 * Keeps a customer window on a second display. sync_customer_screen reads the window registry and
 * the display list afresh on each run, closes the customer window when fewer than two displays
 * remain, and opens it only when absent, on the display target_display picks. Opening appends the
 * device query and spawns place_customer_screen; watch_displays repeats the check on a timer.
 */
#include "shell/customer_screen.hpp"

#include <optional>
#include <vector>

#include "framework/window_ops.hpp"
#include "plugins/log/log.hpp"
#include "support/diagnostic.hpp"
#include "support/url.hpp"

namespace kavet::shell {

using framework::DisplayInfo;
using framework::Window;
namespace logging = plugins::log;

namespace {

// Every record from this file goes to the shell's log target.
void shell_log(logging::Level level, const std::string& message) {
    logging::log(level, logging::SHELL_TARGET, message);
}

// The display that receives the customer window: the first one whose top-left corner differs from
// that of the main window's display; the first display when there is no such one, or when the main
// window's display is unknown.
const DisplayInfo& target_display(const std::vector<DisplayInfo>& displays, const Window& main_window) {
    // Example: displays at (0,0) and (1920,0) with the main window on (0,0) give the second one;
    // with it on (1920,0) they give the first. A failed or empty lookup skips the search.
    auto current = framework::current_display(main_window);
    if (current && *current) {
        const framework::PhysicalPosition held = (*current)->position;
        for (const DisplayInfo& display : displays)
            if (display.position.x != held.x || display.position.y != held.y) return display;
    }
    // Not empty here: the only caller reaches this with two or more displays.
    return displays.front();
}

// Opens the customer window on `target` and starts its placement; every failure is one record.
void open_customer_screen(const framework::AppHandle& app, const DisplayInfo& target,
                          const std::string& customer_url) {
    shell_log(logging::Level::Info, "second display detected; opening customer screen on " +
                                        support::optional_name_form(target.name));

    // The device query is appended verbatim; parsing validates and normalises the address, and a
    // parse failure opens nothing.
    auto url = support::Url::parse(customer_url + "?" + std::string(DEVICE_QUERY));
    if (!url) {
        shell_log(logging::Level::Error,
                  "invalid customer screen url: " + support::url_error_diag(url.error()).expanded());
        return;
    }

    framework::WebviewWindowOptions options;
    options.label = std::string(CUSTOMER_SCREEN_LABEL);
    options.url = url->href();
    options.title = std::string(CUSTOMER_SCREEN_TITLE);
    options.maximized = false;
    options.visible = true;
    auto window = framework::open_webview_window(app, options);
    if (!window) {
        shell_log(logging::Level::Error,
                  "failed to open customer screen window: " + window.error().diag().expanded());
        return;
    }

    // Placement runs as a separate task once the window exists; the job carries the target's
    // corner and full size by value.
    framework::spawn_task(place_customer_screen(PlacementJob{*window, target.position, target.size}));
}

}  // namespace

void sync_customer_screen(const framework::AppHandle& app, const std::string& customer_url) {
    const std::optional<Window> main_window = app.find_window(MAIN_WINDOW_LABEL);
    if (!main_window) return;

    auto displays = framework::list_monitors(*main_window);
    if (!displays) {
        shell_log(logging::Level::Error,
                  "failed to enumerate monitors: " + displays.error().diag().expanded());
        return;
    }

    const std::optional<Window> customer_window = app.find_window(CUSTOMER_SCREEN_LABEL);
    if (displays->size() < 2) {
        if (customer_window) (void)framework::close_window(*customer_window);
        return;
    }
    // An existing customer window is left where it is, so a running one is neither reopened nor
    // moved again.
    if (customer_window) return;

    open_customer_screen(app, target_display(*displays, *main_window), customer_url);
}

framework::Task<void> place_customer_screen(PlacementJob job) {
    co_await framework::sleep_for(PLACEMENT_DELAY);

    (void)framework::set_window_position(job.window, job.position);
    (void)framework::set_window_size(job.window, job.size);
    (void)framework::maximize_window(job.window);

    // Both are asked, in this order, whatever the first one answers.
    auto position = framework::window_outer_position(job.window);
    auto display = framework::current_display(job.window);
    // Logged only when both lookups succeeded and a display was found; the focus below is asked
    // either way.
    if (position && display && *display)
        shell_log(logging::Level::Info, "customer screen placed at " +
                                            framework::position_diag(*position).compact() + " on monitor " +
                                            support::optional_name_form((*display)->name));

    (void)framework::focus_window(job.window);
}

framework::Task<void> watch_displays(framework::AppHandle app) {
    // One timer lasts the task's whole life; each tick runs a full check before the next await, so
    // runs never overlap.
    auto timer = framework::interval_timer(DISPLAY_POLL_PERIOD);
    for (;;) {
        co_await timer.tick();
        sync_customer_screen(app);
    }
}

}  // namespace kavet::shell
