/*
 * Sends one command to a named facility on the application's main thread, as if a page of `window`
 * at a fixed local URL had sent it. The caller blocks for up to 10 s for the answer, which may
 * arrive on any thread; an unknown facility or command is rejected as "not found".
 */
#include "framework/fake/facility_calls.hpp"

#include <chrono>
#include <future>
#include <memory>


namespace kavet::framework::fake {

CallAnswer call_facility(const FakeApp& app, std::string_view facility, std::string command, nlohmann::json args,
                         std::string window) {
    // The promise is shared with the answer callback, so an answer that comes after the timeout
    // still finds it alive.
    auto answered = std::make_shared<std::promise<CallAnswer>>();
    auto future = answered->get_future();
    app.on_main([&] {
        Plugin* plugin = app.handle().plugin(facility);
        Invoke call(command, std::move(args), window, "kavet://localhost/index.html",
                    [answered](bool ok, nlohmann::json value) { answered->set_value({ok, std::move(value)}); });
        if (!plugin || !plugin->handle_command(call)) call.reject("Command " + command + " not found");
    });
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        return {false, "no answer within 10 s"};
    return future.get();
}

}  // namespace kavet::framework::fake
