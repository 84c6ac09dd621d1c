// Weighing and routing of page calls, in this order: the page's origin, the invoke key, the grant
// lookup and gate, then routing to a facility or to the application's command handler.
#include <cstdio>

#include "framework/app_core.hpp"

namespace kavet::framework {

namespace {

// "plugin:window|title" -> ("window", "title"); the command ends at a second "|" and is empty without one.
std::pair<std::string, std::string> split_facility_command(std::string_view full_name) {
    std::string_view rest = full_name.substr(FACILITY_PREFIX.size());
    const size_t bar = rest.find('|');
    if (bar == std::string_view::npos) return {std::string(rest), {}};
    std::string_view command = rest.substr(bar + 1);
    return {std::string(rest.substr(0, bar)), std::string(command.substr(0, command.find('|')))};
}

}  // namespace

std::shared_ptr<WindowState> AppCore::window_state(WindowId id) {
    std::lock_guard lock(registry_mutex_);
    for (const auto& [label, state] : windows_)
        if (state->id == id) return state;
    return nullptr;
}

void AppCore::on_invoke(WindowId window, std::string_view page_url, std::string_view message,
                        std::function<void(bool ok, std::string json)> reply) {
    const PageOrigin origin = classify_origin(page_url);
    nlohmann::json request = nlohmann::json::parse(message, nullptr, false);
    if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
        // Not a call of our page script, so it carries no key that could be checked: dropped like one
        // with a wrong key.
        std::fputs("dropped a malformed bridge call\n", stderr);
        return;
    }
    const auto key = request.value("key", nlohmann::json());
    if (!key.is_string() || key.get<std::string>() != invoke_key) {
        // Only the received key is named: the expected one is this run's secret.
        std::fprintf(stderr, "dropped a bridge call with a wrong invoke key: %s\n", key.dump().c_str());
        return;
    }
    auto state = window_state(window);
    std::mutex closed_window_lock;  // a window that is already gone still has a lock to take
    const std::string label = state ? state->label : std::string();
    const std::string full_name = request["cmd"].get<std::string>();
    auto answer = [reply = std::move(reply)](bool ok, nlohmann::json value) { reply(ok, value.dump()); };

    auto grants = context.permissions.weigh(full_name, label, label, origin,
                                            state ? state->lock : closed_window_lock);
    if (!grants) return answer(false, std::move(grants.error()));

    nlohmann::json args = request.contains("args") ? request["args"] : nlohmann::json::object();
    if (!full_name.starts_with(FACILITY_PREFIX)) {
        Invoke call(full_name, std::move(args), label, std::string(page_url), std::move(answer), std::move(*grants));
        if (!command_handler_ || !command_handler_(call)) call.reject("Command " + full_name + " not found");
        return;
    }
    auto [facility, command] = split_facility_command(full_name);
    if (Plugin* plugin = this->plugin(facility)) {
        Invoke call(command, std::move(args), label, std::string(page_url), std::move(answer), std::move(*grants));
        if (!plugin->handle_command(call)) call.reject("Command " + command + " not found");
        return;
    }
    answer(false, "plugin " + facility + " not found");
}

}  // namespace kavet::framework
