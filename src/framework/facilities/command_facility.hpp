// A facility whose page commands are a table from command name to handler, with the helpers the
// framework's own facilities share: reading arguments and writing geometry the way pages expect it.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "framework/types.hpp"

namespace kavet::framework {

class CommandFacility : public Plugin {
public:
    using Handler = std::function<void(Invoke& call)>;

    explicit CommandFacility(std::string name) : name_(std::move(name)) {}
    std::string_view name() const override { return name_; }
    std::expected<void, std::string> initialize(AppHandle& app, const nlohmann::ordered_json*) override;
    bool handle_command(Invoke& call) override;

protected:
    void set_commands(std::map<std::string, Handler, std::less<>> commands) { commands_ = std::move(commands); }
    // The application, for the handlers: it runs them, so it exists while they run.
    AppHandle app() const;

private:
    std::string name_;
    WeakAppHandle app_;  // set by initialize
    std::map<std::string, Handler, std::less<>> commands_;
};

// A malformed argument: the call is refused with this text ("invalid argument `path`: expected a text").
struct ArgumentError {
    std::string message;
};

// The text argument `name`: absent or null gives none; anything else but a text is an ArgumentError.
std::optional<std::string> text_argument(const Invoke& call, std::string_view name);
std::string required_text(const Invoke& call, std::string_view name);

// {"type": "Physical", "x", "y", "scaleFactor"} and {"type": "Physical", "width", "height", "scaleFactor"}.
nlohmann::json position_json(PhysicalPosition position, double scale_factor);
nlohmann::json size_json(PhysicalSize size, double scale_factor);
// {"name", "position": {"x", "y"}, "size": {"width", "height"}, "workArea": {...}, "scaleFactor"}.
nlohmann::json monitor_json(const DisplayInfo& display);

// The window a call is about: the one named by its "label" argument, else the calling window.
// Refuses the call (and gives none) when there is no such window.
std::optional<Window> target_window(const AppHandle& app, Invoke& call);

}  // namespace kavet::framework
