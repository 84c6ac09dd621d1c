/*
 * Builds the script that calls a page's registered callback and runs it in the labelled window on
 * the main thread, at once when already there and otherwise by posting it.
 */
#include "framework/page_callback.hpp"

namespace kavet::framework {

std::string page_callback_script(uint64_t callback_id, const nlohmann::json& payload) {
    // ASCII-only JSON is a valid script literal; bytes that are not UTF-8 become U+FFFD.
    const std::string literal = payload.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    return "window.__KAVET__ && window.__KAVET__.core.runCallback(" + std::to_string(callback_id) + ", " + literal +
           ");";
}

void run_page_callback(const AppHandle& app, std::string window, uint64_t callback_id, nlohmann::json payload) {
    // The script is built on the calling thread, but the window is looked up again when the lambda
    // runs, so a window closed or destroyed in between simply drops the call.
    auto run = [app, window = std::move(window), script = page_callback_script(callback_id, payload)] {
        if (auto target = app.find_window(window); target && target->alive())
            (void)app.backend().eval_script(target->id(), script);
    };
    if (app.on_main_thread()) run();
    else app.post(std::move(run));
}

}  // namespace kavet::framework
