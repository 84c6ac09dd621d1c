/*
 * Implements the application's life cycle. Builder collects plugins and hooks, App::build moves
 * them into a shared AppCore that initialises the framework facilities and then the plugins, and
 * App::run hands control to the backend's event loop. AppCore keeps a label-keyed window registry
 * under registry_mutex_, filled by create_window and emptied by destroy callbacks and cleanup.
 * Handles share the core, while WeakAppHandle holds only a weak reference. Exceptions that escape
 * main-thread callbacks, and failed setup steps, become panics that end the process with status
 * 101.
 */
#include "framework/app.hpp"

#include <array>
#include <cstdio>
#include <future>

#include "framework/app_core.hpp"
#include "framework/asset_protocol.hpp"
#include "framework/bridge.hpp"
#include "framework/facilities/registration.hpp"
#include "platform/system.hpp"
#include "support/z85.hpp"

namespace kavet::framework {

void panic(std::string_view message) {
    // The thread name printed is always "main", whichever thread calls.
    std::fprintf(stderr, "thread '%s' panicked:\n%.*s\n", "main", static_cast<int>(message.size()), message.data());
    platform::exit_now(101);
}

namespace {

// Runs a main-thread callback; an exception that escapes it is a panic of the main thread.
template <class F>
void guarded(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        panic(e.what());
    } catch (...) {
        panic("unknown exception");
    }
}

Result<void> check_icon(const IconImage& icon) {
    // The expected size is width times height times 4 bytes, in 64-bit arithmetic; e.g. the 32 x
    // 32 default icon needs 4096 bytes.
    const uint64_t expected = uint64_t(icon.width) * icon.height * 4;
    if (icon.pixels.size() % 4 != 0 || icon.pixels.size() != expected)
        return fail(Error::Kind::InvalidIcon, "the icon has " + std::to_string(icon.pixels.size()) +
                                                  " bytes, expected " + std::to_string(expected));
    return {};
}

}  // namespace

// ---- Builder, App -------------------------------------------------------------------------------

Builder::Builder() {
    std::array<uint8_t, 16> key{};
    // The 16 random bytes encode to the key that create_window passes to bridge_script for every
    // window's init scripts.
    platform::random_bytes(std::as_writable_bytes(std::span(key)));
    invoke_key_ = support::z85_encode(key);
}

Builder& Builder::register_plugin(std::unique_ptr<Plugin> plugin) {
    plugins_.push_back(std::move(plugin));
    return *this;
}

Builder& Builder::set_command_handler(CommandHandler handler) {
    command_handler_ = std::move(handler);
    return *this;
}

Builder& Builder::set_setup_hook(SetupHook hook) {
    setup_hook_ = std::move(hook);
    return *this;
}

Result<App> App::build(Builder builder, AppContext context, std::unique_ptr<Backend> backend) {
    // The core is shared, so handles and windows can outlive the App object; a failed build
    // returns its error and drops the core.
    auto core = std::make_shared<AppCore>(std::move(builder), std::move(context), std::move(backend));
    if (auto built = core->build(); !built) return std::unexpected(built.error());
    return App(std::move(core));
}

int App::run() { return core_->run(); }

AppHandle App::handle() const { return AppHandle(core_); }

Error run_app(Builder builder, AppContext context, std::unique_ptr<Backend> backend) {
    auto app = App::build(std::move(builder), std::move(context), std::move(backend));
    if (!app) return app.error();
    // The process ends here with the loop's status, so run_app returns only on a build failure.
    platform::exit_now(app->run());
}

// ---- AppCore ------------------------------------------------------------------------------------

AppCore::AppCore(Builder&& builder, AppContext&& ctx, std::unique_ptr<Backend> be)
    : context(std::move(ctx)),
      backend(std::move(be)),
      invoke_key(std::move(builder.invoke_key_)),
      plugins_(std::move(builder.plugins_)),
      command_handler_(std::move(builder.command_handler_)),
      setup_hook_(std::move(builder.setup_hook_)) {}

Result<void> AppCore::build() {
    // Recorded first: the building thread becomes the main thread that on_main_thread compares
    // against.
    main_thread_ = std::this_thread::get_id();
    if (auto started = backend->start(*this); !started) return started;
    AppHandle app = handle();
    // The framework's own facilities first, each initialised as it is registered.
    for (auto& facility : framework_facilities()) {
        const std::string name(facility->name());
        // Facilities get no settings. One is kept in facilities_ only after it has initialised, so
        // a failed one receives no later notifications.
        if (auto ok = facility->initialize(app, nullptr); !ok)
            return fail(Error::Kind::PluginInitialization, "failed to initialize plugin `" + name + "`: " + ok.error());
        facilities_.push_back(std::move(facility));
    }
    for (auto& plugin : plugins_) {
        const std::string name(plugin->name());
        auto entry = context.settings.plugins.find(name);
        // A plugin gets its entry from settings.plugins by name, or null when none is configured.
        const nlohmann::ordered_json* settings = entry == context.settings.plugins.end() ? nullptr : &entry->second;
        if (auto ok = plugin->initialize(app, settings); !ok)
            return fail(Error::Kind::PluginInitialization, "failed to initialize plugin `" + name + "`: " + ok.error());
    }
    return {};
}

int AppCore::run() {
    // on_ready runs inside guarded, so an exception from window creation or the setup hook becomes
    // a panic.
    const int status = backend->run([this] { guarded([this] { on_ready(); }); });
    // When the loop ended without exit(), the exit notifications are sent here; exiting_ keeps
    // them to one round.
    if (!exiting_) {
        exiting_ = true;
        notify_exit();
    }
    return status;
}

void AppCore::notify_page_gone(const std::string& label) {
    // Facilities are notified before plugins, each group in registration order.
    for (auto& facility : facilities_) facility->on_page_gone(label);
    for (auto& plugin : plugins_) plugin->on_page_gone(label);
}

void AppCore::notify_exit() {
    for (auto& facility : facilities_) facility->on_exit();
    for (auto& plugin : plugins_) plugin->on_exit();
}

void AppCore::on_ready() {
    for (const WindowSpec& spec : context.settings.app.windows) {
        if (!spec.create) continue;
        // App-kind URLs are turned into the application's page address; other URLs are used as
        // written.
        const std::string url = spec.url.kind == WindowUrl::Kind::App ? app_page_url(spec.url.value) : spec.url.value;
        if (auto window = create_window(spec, url); !window)
            panic("Failed to setup app: " + window.error().message());
    }
    AppHandle app = handle();
    // The asset source's setup runs after the configured windows exist and before the setup hook.
    if (context.asset_source) context.asset_source->on_setup(app);
    if (setup_hook_) {
        if (auto ok = setup_hook_(app); !ok) panic("Failed to setup app: " + ok.error().message());
    }
}

Result<Window> AppCore::create_window(WindowSpec spec, std::string url) {
    {
        std::lock_guard lock(registry_mutex_);
        // The lock is released before the backend creates the window and taken again to record it.
        if (windows_.contains(spec.label)) return fail(Error::Kind::WindowLabelAlreadyExists, spec.label);
    }
    WindowCreateParams params;
    params.icon = context.default_window_icon;
    if (params.icon) {
        // A default icon whose byte count does not match its size fails the window, which on_ready
        // turns into a panic.
        if (auto ok = check_icon(*params.icon); !ok) return std::unexpected(ok.error());
    }
    // The bridge script comes first, then the page API scripts in stored order.
    params.init_scripts.push_back(bridge_script(invoke_key));
    if (context.page_api_scripts)
        for (std::string_view script : *context.page_api_scripts) params.init_scripts.emplace_back(script);
    params.url = std::move(url);
    params.spec = std::move(spec);
    auto id = backend->create_window(params);
    if (!id) return std::unexpected(id.error());
    auto state = std::make_shared<WindowState>();
    state->label = params.spec.label;
    state->id = *id;
    // Developer tools are off unless the window spec turns them on.
    state->devtools = params.spec.devtools.value_or(false);
    {
        std::lock_guard lock(registry_mutex_);
        windows_[state->label] = state;
    }
    return make_window(std::move(state));
}

std::optional<Window> AppCore::find_window(std::string_view label) {
    std::lock_guard lock(registry_mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::nullopt;
    return make_window(it->second);
}

std::vector<Window> AppCore::windows() {
    std::lock_guard lock(registry_mutex_);
    std::vector<Window> out;
    for (const auto& [label, state] : windows_) out.push_back(make_window(state));
    return out;
}

Plugin* AppCore::plugin(std::string_view name) const {
    // Facilities are searched first, so a facility shadows a plugin of the same name.
    for (const auto& facility : facilities_)
        if (facility->name() == name) return facility.get();
    for (const auto& plugin : plugins_)
        if (plugin->name() == name) return plugin.get();
    return nullptr;
}

bool AppCore::post(std::function<void()> task) {
    // The wrapper turns an exception from a posted task into a panic of the main thread.
    return backend->post([task = std::move(task)] { guarded(task); });
}

void AppCore::cleanup_before_exit() {
    backend->hide_all();
    std::lock_guard lock(registry_mutex_);
    // Marking the states destroyed makes every outstanding Window handle report alive() as false.
    for (auto& [label, state] : windows_) state->destroyed = true;
    windows_.clear();
}

void AppCore::exit(int status) {
    // The lambda holds a shared reference, so the core lives until a posted quit runs; exiting_
    // makes repeated exit calls do nothing.
    auto quit = [self = shared_from_this(), status] {
        if (self->exiting_) return;
        self->exiting_ = true;
        self->notify_exit();
        self->backend->quit(status);
    };
    // Off the main thread the quit is queued, so the on_exit notifications and backend->quit run
    // on the main thread.
    if (on_main_thread()) {
        quit();
    } else {
        post(std::move(quit));
    }
}

void AppCore::on_window_destroyed(WindowId id) {
    bool last = false;
    std::string label;
    {
        std::lock_guard lock(registry_mutex_);
        for (auto it = windows_.begin(); it != windows_.end(); ++it) {
            if (it->second->id != id) continue;
            it->second->destroyed = true;
            label = it->first;
            // The loop stops right after erase, which invalidates the iterator.
            windows_.erase(it);
            last = windows_.empty();
            break;
        }
    }
    // Notifications and exit run after the lock is released; an unknown id changes nothing.
    if (!label.empty()) notify_page_gone(label);
    // The last open window closed: nothing objects, so the application exits with status 0.
    if (last) exit(0);
}

void AppCore::on_page_load(WindowId id) {
    std::string label;
    {
        std::lock_guard lock(registry_mutex_);
        // A page load in a registered window is reported to facilities and plugins as the previous
        // page being gone.
        for (const auto& [name, state] : windows_)
            if (state->id == id) label = name;
    }
    if (!label.empty()) notify_page_gone(label);
}

AssetResponse AppCore::on_asset_request(std::string_view uri) {
    // Without an asset source, every request gets a default-constructed response.
    if (!context.asset_source) return {};
    return serve_asset(*context.asset_source, uri);
}

// ---- Window, AppHandle --------------------------------------------------------------------------

Window::Window(std::shared_ptr<AppCore> core, std::shared_ptr<WindowState> state)
    : core_(std::move(core)), state_(std::move(state)) {}
const std::string& Window::label() const { return state_->label; }
WindowId Window::id() const { return state_->id; }
AppHandle Window::app() const { return AppHandle(core_); }
bool Window::alive() const { return !state_->destroyed; }
bool Window::devtools_allowed() const { return state_->devtools; }

const AppContext& AppHandle::context() const { return core_->context; }
std::string AppHandle::package_version() const { return core_->context.package.version.to_string(); }
std::optional<Window> AppHandle::find_window(std::string_view label) const { return core_->find_window(label); }
std::vector<Window> AppHandle::windows() const { return core_->windows(); }
bool AppHandle::on_main_thread() const { return core_->on_main_thread(); }
bool AppHandle::post(std::function<void()> task) const { return core_->post(std::move(task)); }
void AppHandle::cleanup_before_exit() const { core_->cleanup_before_exit(); }
void AppHandle::exit(int status) const { core_->exit(status); }
Plugin* AppHandle::plugin(std::string_view name) const { return core_->plugin(name); }
const std::string& AppHandle::invoke_key() const { return core_->invoke_key; }
Backend& AppHandle::backend() const { return *core_->backend; }

std::optional<AppHandle> WeakAppHandle::lock() const {
    auto core = core_.lock();
    // Empty once the core has been destroyed.
    if (!core) return std::nullopt;
    return AppHandle(std::move(core));
}

Result<void> AppHandle::run_on_main(std::function<void()> task) const {
    // On the main thread the task runs directly, because queuing it and waiting there would block
    // the loop that must run it.
    if (on_main_thread()) {
        task();
        return {};
    }
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    // The task holds the only reference to the promise: if the loop drops the task unrun, the promise
    // breaks and the wait below ends with an error instead of waiting for ever.
    if (!core_->post([task = std::move(task), done = std::move(done)]() mutable {
            task();
            done->set_value();
        }))
        return fail(Error::Kind::FailedToReceiveMessage);
    try {
        future.get();
    } catch (const std::future_error&) {
        return fail(Error::Kind::FailedToReceiveMessage);
    }
    return {};
}

}  // namespace kavet::framework
