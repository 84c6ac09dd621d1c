/*
 * Keeps one list of listeners, guarded by a mutex, which the page commands listen and unlisten
 * edit and emit reads. Each listener records the event name, an optional target label, the window
 * whose page registered it and the page's callback id; ids come from a counter whose first value
 * is 1. emit_command and emit_event both end in emit, which picks the matching listeners under the
 * lock and runs their callbacks after releasing it. Exit clears every listener, and a page that
 * goes away drops the listeners of its window.
 */
#include "framework/facilities/event.hpp"

#include <mutex>
#include <vector>

#include "framework/facilities/args.hpp"
#include "framework/page_callback.hpp"

namespace kavet::framework {

namespace {

using nlohmann::json;

struct Listener {
    uint64_t event_id;
    std::string event;
    std::optional<std::string> target;
    std::string window;  // where the page that listens is shown
    uint64_t handler;    // the page's callback id
};

// The name is checked with valid_event_name; when it fails, the message quotes it as JSON, with
// bytes that are not valid UTF-8 replaced, so any text can be shown.
std::expected<std::string, std::string> event_name(const json& a) {
    auto name = args::text(a, "event");
    if (!name) return name;
    if (!valid_event_name(*name))
        return std::unexpected("invalid event name " + json(*name).dump(-1, ' ', false, json::error_handler_t::replace) +
                               ": use only letters, digits, \"-\", \"/\", \":\" and \"_\"");
    return name;
}

// A target: a window label, or { label } as the page's event targets carry it.
std::expected<std::optional<std::string>, std::string> target_label(const json& a, bool required) {
    const json& value = args::member(a, "target");
    // An absent target is allowed only when it is not required; for emit_to a null target is
    // refused like any other value that is not a label.
    if (value.is_null() && !required) return std::nullopt;
    if (value.is_string()) return value.get<std::string>();
    if (value.is_object() && value.contains("label") && value["label"].is_string()) return value["label"].get<std::string>();
    return args::invalid("target", "a window label");
}

class EventFacility : public Plugin {
public:
    std::string_view name() const override { return EVENT_FACILITY; }

    std::expected<void, std::string> initialize(AppHandle& app, const nlohmann::ordered_json*) override {
        app_ = WeakAppHandle(app);
        return {};
    }

    void on_exit() override {
        std::lock_guard lock(mutex_);
        listeners_.clear();
    }

    void on_page_gone(std::string_view window) override {
        std::lock_guard lock(mutex_);
        std::erase_if(listeners_, [&](const Listener& l) { return l.window == window; });
    }

    bool handle_command(Invoke& call) override {
        const std::string& command = call.command();
        std::expected<json, std::string> answer;
        if (command == "listen") answer = listen(call);
        else if (command == "unlisten") answer = unlisten(call);
        else if (command == "emit" || command == "emit_to") answer = emit_command(call.args(), command == "emit_to");
        else return false;
        // Every recognised command is answered exactly once, with its result or its error text.
        answer ? call.resolve(std::move(*answer)) : call.reject(std::move(answer.error()));
        return true;
    }

    void emit(std::string_view event, const json& payload, const std::optional<std::string>& target) {
        std::vector<Listener> reached;
        std::optional<AppHandle> app = app_.lock();
        // Once the application has ended, nothing is delivered.
        if (!app) return;
        {
            std::lock_guard lock(mutex_);
            for (const Listener& l : listeners_) {
                if (l.event != event) continue;
                // With target "main", a listener whose target is "main" is reached; one whose
                // target is "other" is not, even if it sits in window main; and one with no target
                // is reached only when its window is main.
                if (target && (l.target ? *l.target != *target : l.window != *target)) continue;
                reached.push_back(l);
            }
        }
        // Copies were taken under the lock, so the callbacks run without holding it.
        for (const Listener& l : reached)
            run_page_callback(*app, l.window, l.handler, json{{"event", l.event}, {"id", l.event_id}, {"payload", payload}});
    }

private:
    std::expected<json, std::string> listen(const Invoke& call) {
        auto event = event_name(call.args());
        if (!event) return std::unexpected(event.error());
        auto target = target_label(call.args(), false);
        if (!target) return std::unexpected(target.error());
        auto handler = args::unsigned_number(call.args(), "handler");
        if (!handler) return std::unexpected(handler.error());
        std::lock_guard lock(mutex_);
        // Incremented under the same lock as the list, so two listens never share an id.
        const uint64_t id = ++last_id_;
        listeners_.push_back({id, std::move(*event), std::move(*target), call.window_label(), *handler});
        return id;
    }

    std::expected<json, std::string> unlisten(const Invoke& call) {
        auto event = event_name(call.args());
        if (!event) return std::unexpected(event.error());
        auto id = args::unsigned_number(call.args(), "eventId");
        if (!id) return std::unexpected(id.error());
        // Only the calling window's own listeners; an id that is gone already is no error.
        std::lock_guard lock(mutex_);
        std::erase_if(listeners_, [&](const Listener& l) {
            return l.event_id == *id && l.event == *event && l.window == call.window_label();
        });
        // The answer is null whether or not a listener was removed.
        return nullptr;
    }

    std::expected<json, std::string> emit_command(const json& a, bool to_target) {
        auto event = event_name(a);
        if (!event) return std::unexpected(event.error());
        std::optional<std::string> target;
        if (to_target) {
            auto label = target_label(a, true);
            if (!label) return std::unexpected(label.error());
            target = std::move(*label);
        }
        // A payload the page left out is passed on as null.
        emit(*event, args::member(a, "payload"), target);
        return nullptr;
    }

    std::mutex mutex_;
    WeakAppHandle app_;  // the application owns this facility
    std::vector<Listener> listeners_;
    uint64_t last_id_ = 0;
};

}  // namespace

bool valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::unique_ptr<Plugin> make_event_facility() { return std::make_unique<EventFacility>(); }

void emit_event(const AppHandle& app, std::string_view event, const json& payload, const std::optional<std::string>& target) {
    // The dynamic_cast yields null when the facility registered under that name is not this class,
    // and then nothing is emitted.
    if (auto* facility = dynamic_cast<EventFacility*>(app.plugin(EVENT_FACILITY))) facility->emit(event, payload, target);
}

}  // namespace kavet::framework
