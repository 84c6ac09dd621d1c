// Weighing and routing of page calls: the invoke key, facility commands, the application's commands.
#include <cstdio>

#include "framework/app_core.hpp"

namespace kavet::framework {

namespace {

constexpr std::string_view FACILITY_PREFIX = "plugin:";

// "plugin:window|title" -> ("window", "title"); the command ends at a second "|" and is empty without one.
std::pair<std::string, std::string> split_facility_command(std::string_view full_name) {
    std::string_view rest = full_name.substr(FACILITY_PREFIX.size());
    const size_t bar = rest.find('|');
    if (bar == std::string_view::npos) return {std::string(rest), {}};
    std::string_view command = rest.substr(bar + 1);
    return {std::string(rest.substr(0, bar)), std::string(command.substr(0, command.find('|')))};
}

}  // namespace

void AppCore::on_invoke(WindowId window, std::string_view page_url, std::string_view message,
                        std::function<void(bool ok, std::string json)> reply) {
    nlohmann::json request = nlohmann::json::parse(message, nullptr, false);
    if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
        reply(false, nlohmann::json("invalid bridge message").dump());
        return;
    }
    const auto key = request.value("key", nlohmann::json());
    if (!key.is_string() || key.get<std::string>() != invoke_key) {
        // Only the received key is named: the expected one is this run's secret.
        std::fprintf(stderr, "dropped a bridge call with a wrong invoke key: %s\n", key.dump().c_str());
        return;
    }
    std::string label;
    {
        std::lock_guard lock(registry_mutex_);
        for (const auto& [name, state] : windows_)
            if (state->id == window) label = name;
    }
    const std::string full_name = request["cmd"].get<std::string>();
    nlohmann::json args = request.contains("args") ? request["args"] : nlohmann::json::object();
    auto answer = [reply = std::move(reply)](bool ok, nlohmann::json value) { reply(ok, value.dump()); };

    if (!full_name.starts_with(FACILITY_PREFIX)) {
        Invoke call(full_name, std::move(args), std::move(label), std::string(page_url), std::move(answer));
        if (!command_handler_ || !command_handler_(call)) call.reject("Command " + full_name + " not found");
        return;
    }
    auto [facility, command] = split_facility_command(full_name);
    for (auto& plugin : plugins_) {
        if (plugin->name() != facility) continue;
        Invoke call(command, std::move(args), std::move(label), std::string(page_url), std::move(answer));
        if (!plugin->handle_command(call)) call.reject("Command " + command + " not found");
        return;
    }
    answer(false, "plugin " + facility + " not found");
}

}  // namespace kavet::framework
