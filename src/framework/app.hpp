// The application: a builder that collects facilities, the command handler and the setup hook; the
// built application that owns the context and runs the event loop; and handles that any thread may
// hold to reach it, weak ones for what the application itself owns. Windows are looked up by label in
// the application's registry.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/backend.hpp"
#include "framework/context.hpp"
#include "framework/error.hpp"
#include "framework/invoke.hpp"
#include "framework/plugin.hpp"

namespace kavet::framework {

class AppCore;
class AppHandle;
struct WindowState;
struct WebviewWindowOptions;

// Answers one page call of the application's own commands; false when the name is not the application's.
using CommandHandler = std::function<bool(Invoke& call)>;
// Runs once on the main thread when the event loop is ready, after the configured windows exist.
using SetupHook = std::function<Result<void>(AppHandle& app)>;

// A handle to one web-view window. Cheap to copy; stays valid (operations then fail or do nothing)
// after the window is destroyed.
class Window {
public:
    const std::string& label() const;
    WindowId id() const;
    AppHandle app() const;
    // False once the native window has been destroyed.
    bool alive() const;
    // Whether the window's settings allow the web view's developer tools.
    bool devtools_allowed() const;

private:
    friend class AppCore;
    Window(std::shared_ptr<AppCore> core, std::shared_ptr<WindowState> state);
    std::shared_ptr<AppCore> core_;
    std::shared_ptr<WindowState> state_;
};

// A handle to the application, usable from any thread.
class AppHandle {
public:
    const AppContext& context() const;
    // The package version in its semantic-version text form.
    std::string package_version() const;
    std::optional<Window> find_window(std::string_view label) const;
    // Every open window, in label order.
    std::vector<Window> windows() const;
    bool on_main_thread() const;
    // Queues `task` for the main thread; false when the event loop has ended.
    bool post(std::function<void()> task) const;
    // Runs `task` on the main thread and waits for it (at once when called there). Fails with
    // FailedToReceiveMessage when the loop has ended or drops the task.
    Result<void> run_on_main(std::function<void()> task) const;
    // The framework's clean-up before the process ends: hides the windows and forgets them (main thread).
    void cleanup_before_exit() const;
    // Ends the event loop with `status` (from any thread).
    void exit(int status) const;
    // The registered facility of that name, or null.
    Plugin* plugin(std::string_view name) const;
    // This run's invoke key of the page-to-shell bridge.
    const std::string& invoke_key() const;
    Backend& backend() const;

private:
    friend class AppCore;
    friend class App;
    friend class Window;
    friend Result<Window> open_webview_window(const AppHandle& app, const WebviewWindowOptions& options);
    friend class WeakAppHandle;
    explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}
    std::shared_ptr<AppCore> core_;
};

// A handle that does not keep the application alive. What the application owns (its facilities and
// what they hold) keeps this one: a full handle there would make the two own each other.
class WeakAppHandle {
public:
    WeakAppHandle() = default;
    explicit WeakAppHandle(const AppHandle& app) : core_(app.core_) {}
    // The application, while it still exists.
    std::optional<AppHandle> lock() const;

private:
    std::weak_ptr<AppCore> core_;
};

class Builder {
public:
    // Draws 16 bytes from the system's random source as this run's invoke key (20 characters of Z85).
    Builder();
    Builder& register_plugin(std::unique_ptr<Plugin> plugin);
    Builder& set_command_handler(CommandHandler handler);
    Builder& set_setup_hook(SetupHook hook);
    const std::string& invoke_key() const { return invoke_key_; }

private:
    friend class AppCore;
    std::string invoke_key_;
    std::vector<std::unique_ptr<Plugin>> plugins_;
    CommandHandler command_handler_;
    SetupHook setup_hook_;
};

// The built application. The thread that builds it is its main thread.
class App {
public:
    // Creates the window runtime and initialises the facilities in registration order; the first
    // that fails stops the build with an error that names it.
    static Result<App> build(Builder builder, AppContext context, std::unique_ptr<Backend> backend);
    // Runs the event loop until it ends; returns the exit status (0 when the last window closed).
    int run();
    AppHandle handle() const;

private:
    explicit App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}
    std::shared_ptr<AppCore> core_;
};

// Builds the application and runs it; the process ends when the loop ends. Returns only with an error
// of the build.
Error run_app(Builder builder, AppContext context, std::unique_ptr<Backend> backend);

// Reports a panic of the calling thread on standard error and ends the process with status 101.
[[noreturn]] void panic(std::string_view message);

}  // namespace kavet::framework
