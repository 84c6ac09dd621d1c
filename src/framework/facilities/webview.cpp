// The "webview" facility: every window holds one web view of the same label in its content area,
// below the window's menu bar when it shows one; its position is relative to the content area's corner. The developer tools open only where the window's settings allow them.
#include "framework/facilities/command_facility.hpp"
#include "framework/facilities/facilities.hpp"

namespace kavet::framework {

namespace {

class WebviewFacility : public CommandFacility {
public:
    WebviewFacility() : CommandFacility("webview") {
        set_commands({
            {"get_all_webviews", [this](Invoke& call) {
                 nlohmann::json list = nlohmann::json::array();
                 for (const Window& w : app().windows())
                     list.push_back({{"label", w.label()}, {"windowLabel", w.label()}});
                 call.resolve(std::move(list));
             }},
            {"webview_position", [this](Invoke& call) {
                 auto facts = target_facts(call);
                 if (facts) call.resolve(position_json(facts->webview_position, facts->scale_factor));
             }},
            {"webview_size", [this](Invoke& call) {
                 auto facts = target_facts(call);
                 if (facts) call.resolve(size_json(facts->webview_size, facts->scale_factor));
             }},
            {"internal_toggle_devtools", [this](Invoke& call) {
                 auto window = target_window(app(), call);
                 if (!window) return;
                 if (window->devtools_allowed()) {
                     if (auto done = app().backend().toggle_devtools(window->id()); !done)
                         return call.reject(done.error().message());
                 }
                 call.resolve(nullptr);
             }},
        });
    }

private:
    std::optional<WindowFacts> target_facts(Invoke& call) {
        auto window = target_window(app(), call);
        if (!window) return std::nullopt;
        auto facts = app().backend().window_facts(window->id());
        if (!facts) {
            call.reject(facts.error().message());
            return std::nullopt;
        }
        return *facts;
    }
};

}  // namespace

std::unique_ptr<Plugin> make_webview_facility() { return std::make_unique<WebviewFacility>(); }

}  // namespace kavet::framework
