// A facility the application registers: initialised in registration order while the application is
// built, offered page commands named "plugin:<name>|<command>", told when the application exits.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kavet::framework {

class AppHandle;
class Invoke;

class Plugin {
public:
    virtual ~Plugin() = default;
    virtual std::string_view name() const = 0;
    // Runs on the main thread during the build. `settings` is the facility's entry of the plugin
    // settings, or null. An error stops the build. A facility that keeps the handle keeps it as a
    // WeakAppHandle: the application owns its facilities.
    virtual std::expected<void, std::string> initialize(AppHandle& app, const nlohmann::ordered_json* settings) = 0;
    // A page command of this facility; false when the facility does not know it.
    virtual bool handle_command(Invoke& /*call*/) { return false; }
    // The page that a window showed is gone: it navigated to another document, or the window closed.
    // Main thread.
    virtual void on_page_gone(std::string_view /*window_label*/) {}
    // Runs on the main thread when the application exits.
    virtual void on_exit() {}
};

}  // namespace kavet::framework
