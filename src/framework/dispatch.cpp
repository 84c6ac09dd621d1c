// Weighing and routing of page calls, in this order: the page's origin, the invoke key, the grant
// lookup and gate, then routing to a facility or to the application's command handler.
#include <cstdio>
#include <expected>

#include "framework/app_core.hpp"
#include "framework/bridge.hpp"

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

// A received value as a line about a dropped call quotes it: ASCII, cut at a bound.
std::string excerpt(const nlohmann::json& value) {
    std::string text = value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    if (text.size() <= MAX_DROPPED_CALL_EXCERPT) return text;
    const size_t size = text.size();
    text.resize(MAX_DROPPED_CALL_EXCERPT);
    return text + "... (" + std::to_string(size) + " bytes)";
}

// A call's JSON text, weighed before it is parsed; the error says why it was refused.
std::expected<nlohmann::json, std::string> read_bridge_call(std::string_view message) {
    if (message.size() > MAX_BRIDGE_MESSAGE_BYTES)
        return std::unexpected("the call is too large: " + std::to_string(message.size()) + " bytes, at most " +
                               std::to_string(MAX_BRIDGE_MESSAGE_BYTES));
    if (nested_deeper_than(message, MAX_BRIDGE_MESSAGE_DEPTH))
        return std::unexpected("the call's arguments are nested more than " +
                               std::to_string(MAX_BRIDGE_MESSAGE_DEPTH) + " levels deep");
    try {
        return nlohmann::json::parse(message);
    } catch (const nlohmann::json::parse_error& e) {
        // The library's text quotes the input: only the place and the kind are passed on.
        const bool surrogate = std::string_view(e.what()).find("surrogate") != std::string_view::npos;
        return std::unexpected(std::string(surrogate ? "the call holds a lone surrogate escape"
                                                     : "the call is not valid JSON") +
                               " at byte " + std::to_string(e.byte));
    } catch (const nlohmann::json::out_of_range&) {
        return std::unexpected(std::string("the call holds a number out of range"));  // 1e400, say
    }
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
    // Answers are written with bytes that are not UTF-8 (a path the system gave, say) repaired, as
    // every text from the system is: no answer can fail to be written.
    auto answer = [reply = std::move(reply)](bool ok, const nlohmann::json& value) {
        reply(ok, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    };
    auto request = read_bridge_call(message);
    if (!request) {
        // Refused unparsed: the page script's own call (its key comes first) is answered; anything else
        // is dropped, as a call without the key is.
        if (message.starts_with(bridge_call_prefix(invoke_key))) return answer(false, request.error());
        std::fprintf(stderr, "dropped a bridge call: %s\n", request.error().c_str());
        return;
    }
    if (!request->is_object() || !request->contains("cmd") || !(*request)["cmd"].is_string()) {
        // Not a call of our page script, so it carries no key that could be checked: dropped like one
        // with a wrong key.
        std::fputs("dropped a malformed bridge call\n", stderr);
        return;
    }
    const auto key = request->value("key", nlohmann::json());
    if (!key.is_string() || key.get<std::string>() != invoke_key) {
        // Only the received key is named: the expected one is this run's secret.
        std::fprintf(stderr, "dropped a bridge call with a wrong invoke key: %s\n", excerpt(key).c_str());
        return;
    }
    const PageOrigin origin = classify_origin(page_url, backend->local_assets());
    auto state = window_state(window);
    std::mutex closed_window_lock;  // a window that is already gone still has a lock to take
    const std::string label = state ? state->label : std::string();
    const std::string full_name = (*request)["cmd"].get<std::string>();

    auto grants = context.permissions.weigh(full_name, label, label, origin,
                                            state ? state->lock : closed_window_lock);
    if (!grants) return answer(false, std::move(grants.error()));

    nlohmann::json args = request->contains("args") ? std::move((*request)["args"]) : nlohmann::json::object();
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
