/*
 * Dispatches a page call to a handler found by command name and turns an ArgumentError thrown by
 * the argument helpers into a refusal of that call. The application is held weakly: initialize
 * sets it, and it is locked again each time a handler uses it. The JSON helpers shape geometry and
 * monitors the way pages read them, and target_window resolves which window a call concerns.
 */
#include "framework/facilities/command_facility.hpp"

namespace kavet::framework {

std::expected<void, std::string> CommandFacility::initialize(AppHandle& app, const nlohmann::ordered_json*) {
    app_ = WeakAppHandle(app);
    return {};
}

AppHandle CommandFacility::app() const {
    auto app = app_.lock();
    // A handle that can no longer be locked ends the program rather than giving handlers a dead
    // application.
    if (!app) panic("the `" + name_ + "` facility was used after its application ended");
    return std::move(*app);
}

bool CommandFacility::handle_command(Invoke& call) {
    auto handler = commands_.find(call.command());
    // Returning false reports that this facility has no such command; the call is not answered
    // here.
    if (handler == commands_.end()) return false;
    try {
        handler->second(call);
    } catch (const ArgumentError& e) {
        call.reject(e.message);
    }
    return true;
}

std::optional<std::string> text_argument(const Invoke& call, std::string_view name) {
    const nlohmann::json& args = call.args();
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(name);
    // Null is treated like an absent member, so a page may send null for an optional text.
    if (it == args.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw ArgumentError{"invalid argument `" + std::string(name) + "`: expected a text"};
    return it->get<std::string>();
}

std::string required_text(const Invoke& call, std::string_view name) {
    auto text = text_argument(call, name);
    if (!text) throw ArgumentError{"missing argument `" + std::string(name) + "`"};
    return std::move(*text);
}

nlohmann::json position_json(PhysicalPosition position, double scale_factor) {
    return {{"type", "Physical"}, {"x", position.x}, {"y", position.y}, {"scaleFactor", scale_factor}};
}

nlohmann::json size_json(PhysicalSize size, double scale_factor) {
    return {{"type", "Physical"}, {"width", size.width}, {"height", size.height}, {"scaleFactor", scale_factor}};
}

nlohmann::json monitor_json(const DisplayInfo& display) {
    auto point = [](PhysicalPosition p) { return nlohmann::json{{"x", p.x}, {"y", p.y}}; };
    auto extent = [](PhysicalSize s) { return nlohmann::json{{"width", s.width}, {"height", s.height}}; };
    return {{"name", display.name ? nlohmann::json(*display.name) : nlohmann::json()},
            {"position", point(display.position)},
            {"size", extent(display.size)},
            {"workArea", {{"position", point(display.work_area.position)}, {"size", extent(display.work_area.size)}}},
            {"scaleFactor", display.scale_factor}};
}

std::optional<Window> target_window(const AppHandle& app, Invoke& call) {
    const std::string label = text_argument(call, "label").value_or(call.window_label());
    auto window = app.find_window(label);
    // The call is already refused here, so a caller that gets none must not answer it again.
    if (!window) call.reject("window not found");
    return window;
}

}  // namespace kavet::framework
