// The "window" facility: read-only queries about the calling window or the one named by "label",
// close, maximise and the maximise toggle, the window labels, the displays and the mouse pointer.
#include "framework/facilities/command_facility.hpp"
#include "framework/facilities/facilities.hpp"
#include "framework/window_ops.hpp"

namespace kavet::framework {

namespace {

// Rejects the call with the backend's error message and sets `failed` so the caller sends no
// second answer. On success it gives the display as monitor JSON, or JSON null when the backend
// reports no display.
nlohmann::json optional_monitor(const Result<std::optional<DisplayInfo>>& display, Invoke& call, bool& failed) {
    failed = !display;
    if (!display) {
        call.reject(display.error().message());
        return {};
    }
    return *display ? monitor_json(**display) : nlohmann::json();
}

// The display that holds the point, if any.
std::optional<DisplayInfo> monitor_at(const std::vector<DisplayInfo>& displays, double x, double y) {
    // Returns the first display in list order whose half-open rectangle holds the point. The right
    // and bottom edges are excluded and the sums are done in double. For example, with a display
    // at (0,0) of 1920x1080, x = 1920 falls outside it and the search goes on to the next display.
    for (const DisplayInfo& d : displays)
        if (x >= d.position.x && y >= d.position.y && x < double(d.position.x) + d.size.width &&
            y < double(d.position.y) + d.size.height)
            return d;
    return std::nullopt;
}

// Throws ArgumentError when the arguments are not an object, or `name` is missing or not a number.
// A JSON integer passes and is read as a double.
double number_argument(const Invoke& call, const char* name) {
    const auto& args = call.args();
    if (!args.is_object() || !args.contains(name) || !args[name].is_number())
        throw ArgumentError{std::string("invalid argument `") + name + "`: expected a number"};
    return args[name].get<double>();
}

class WindowFacility : public CommandFacility {
public:
    // Registers the command table under the facility name "window" when the facility is
    // constructed.
    WindowFacility() : CommandFacility("window") { set_commands(commands()); }

private:
    std::map<std::string, Handler, std::less<>> commands() {
        using F = const WindowFacts&;
        // Turns a pointer to one bool field of WindowFacts into a facts query, so each is_*
        // command answers with that single field.
        auto flag = [this](bool WindowFacts::*member) {
            return facts([member](F f) { return nlohmann::json(f.*member); });
        };
        return {
            {"title", facts([](F f) { return nlohmann::json(f.title); })},
            {"scale_factor", facts([](F f) { return nlohmann::json(f.scale_factor); })},
            {"inner_position", facts([](F f) { return position_json(f.inner_position, f.scale_factor); })},
            {"outer_position", facts([](F f) { return position_json(f.outer_position, f.scale_factor); })},
            {"inner_size", facts([](F f) { return size_json(f.inner_size, f.scale_factor); })},
            {"outer_size", facts([](F f) { return size_json(f.outer_size, f.scale_factor); })},
            {"theme", facts([](F f) { return nlohmann::json(f.dark ? "dark" : "light"); })},
            {"is_fullscreen", flag(&WindowFacts::fullscreen)},
            {"is_minimized", flag(&WindowFacts::minimized)},
            {"is_maximized", flag(&WindowFacts::maximized)},
            {"is_focused", flag(&WindowFacts::focused)},
            {"is_decorated", flag(&WindowFacts::decorated)},
            {"is_resizable", flag(&WindowFacts::resizable)},
            {"is_maximizable", flag(&WindowFacts::maximizable)},
            {"is_minimizable", flag(&WindowFacts::minimizable)},
            {"is_closable", flag(&WindowFacts::closable)},
            {"is_visible", flag(&WindowFacts::visible)},
            {"is_enabled", flag(&WindowFacts::enabled)},
            {"is_always_on_top", flag(&WindowFacts::always_on_top)},
            {"current_monitor", [this](Invoke& call) {
                 // Returns without resolving here when no target window is found.
                 auto window = target_window(app(), call);
                 if (!window) return;
                 bool failed = false;
                 // A backend failure is rejected inside optional_monitor; `failed` keeps this
                 // handler from also resolving.
                 auto answer = optional_monitor(app().backend().display_of(window->id()), call, failed);
                 if (!failed) call.resolve(answer);
             }},
            {"primary_monitor", [this](Invoke& call) {
                 bool failed = false;
                 auto answer = optional_monitor(app().backend().primary_monitor(), call, failed);
                 if (!failed) call.resolve(answer);
             }},
            {"available_monitors", [this](Invoke& call) {
                 // The list keeps the backend's order; an empty display list resolves to an empty
                 // array, not null.
                 auto displays = app().backend().monitors();
                 if (!displays) return call.reject(displays.error().message());
                 nlohmann::json list = nlohmann::json::array();
                 for (const auto& d : *displays) list.push_back(monitor_json(d));
                 call.resolve(std::move(list));
             }},
            {"monitor_from_point", [this](Invoke& call) {
                 // Both coordinates are checked before the backend is asked; a missing "x" throws
                 // before "y" is read.
                 const double x = number_argument(call, "x"), y = number_argument(call, "y");
                 auto displays = app().backend().monitors();
                 if (!displays) return call.reject(displays.error().message());
                 auto found = monitor_at(*displays, x, y);
                 call.resolve(found ? monitor_json(*found) : nlohmann::json());
             }},
            {"cursor_position", [this](Invoke& call) {
                 auto cursor = app().backend().cursor_position();
                 if (!cursor) return call.reject(cursor.error().message());
                 // Unlike the monitor queries, which resolve null, an unknown pointer position is
                 // a rejection.
                 if (!*cursor) return call.reject("the mouse pointer's position is not known");
                 // Uses a scale factor of 1.0, where the window queries pass the window's own
                 // scale factor.
                 call.resolve(position_json(**cursor, 1.0));
             }},
            {"get_all_windows", [this](Invoke& call) {
                 nlohmann::json labels = nlohmann::json::array();
                 // Labels come in the order of app().windows().
                 for (const Window& w : app().windows()) labels.push_back(w.label());
                 call.resolve(std::move(labels));
             }},
            {"close", [this](Invoke& call) { act(call, [](const Window& w) { return close_window(w); }); }},
            {"maximize", [this](Invoke& call) { act(call, [](const Window& w) { return maximize_window(w); }); }},
            {"internal_toggle_maximize", [this](Invoke& call) {
                 // Reads fresh facts first; their error is passed on as the result. A window that
                 // cannot be maximized succeeds without change. Otherwise a maximized window is
                 // unmaximized and any other is maximized.
                 act(call, [this](const Window& w) -> Result<void> {
                     auto facts = app().backend().window_facts(w.id());
                     if (!facts) return std::unexpected(facts.error());
                     if (!facts->maximizable) return {};  // nothing to toggle
                     return facts->maximized ? app().backend().unmaximize(w.id()) : maximize_window(w);
                 });
             }},
        };
    }

    // A query about the target window's facts, answered with what `pick` makes of them.
    Handler facts(std::function<nlohmann::json(const WindowFacts&)> pick) {
        // Each call fetches the window's facts anew, so answers reflect the backend's state at
        // call time.
        return [this, pick = std::move(pick)](Invoke& call) {
            auto window = target_window(app(), call);
            if (!window) return;
            auto facts = app().backend().window_facts(window->id());
            if (!facts) return call.reject(facts.error().message());
            call.resolve(pick(*facts));
        };
    }

    // Runs `action` on the target window; a failed Result rejects with its message, and success
    // resolves with JSON null.
    void act(Invoke& call, const std::function<Result<void>(const Window&)>& action) {
        auto window = target_window(app(), call);
        if (!window) return;
        if (auto done = action(*window); !done) return call.reject(done.error().message());
        call.resolve(nullptr);
    }
};

}  // namespace

std::unique_ptr<Plugin> make_window_facility() { return std::make_unique<WindowFacility>(); }

}  // namespace kavet::framework
