// The "event" facility: named events between pages and the shell. A page listens with the id of a
// callback it registered (core.registerCallback) for an event name and, optionally, a target label;
// an emitted event runs that callback with { event, id, payload }, id being the listener's event id.
// emit reaches every listener of the name; emit_to reaches the listeners whose target is the label,
// and those without a target in the window of that label. Deliveries run on the main thread, in emit
// order. A page that goes (navigates away, or its window closes) loses its listeners.
// Commands: listen { event, target?, handler } (answers the event id), unlisten { event, eventId },
// emit { event, payload }, emit_to { target, event, payload }.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "framework/app.hpp"
#include "framework/plugin.hpp"

namespace kavet::framework {

inline constexpr std::string_view EVENT_FACILITY = "event";

// Letters, digits, "-", "/", ":" and "_", at least one.
bool valid_event_name(std::string_view name);

std::unique_ptr<Plugin> make_event_facility();

// Emits an event from shell code, to every listener of the name or, with a target, to that target's
// listeners. Any thread; nothing happens when no event facility is registered.
void emit_event(const AppHandle& app, std::string_view event, const nlohmann::json& payload,
                const std::optional<std::string>& target = std::nullopt);

}  // namespace kavet::framework
