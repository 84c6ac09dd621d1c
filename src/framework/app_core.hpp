// Inside the application: the state shared by the App, its handles and its windows.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.hpp"

namespace kavet::framework {

struct WindowState {
    std::string label;
    WindowId id = 0;
    std::atomic<bool> destroyed{false};
    bool devtools = false;
    std::mutex lock;  // taken after the permission authority's lock while a page call is weighed
};

class AppCore : public BackendListener, public std::enable_shared_from_this<AppCore> {
public:
    AppCore(Builder&& builder, AppContext&& context, std::unique_ptr<Backend> backend);

    Result<void> build();
    int run();

    // Registry.
    std::optional<Window> find_window(std::string_view label);
    std::vector<Window> windows();
    Result<Window> create_window(WindowSpec spec, std::string url);
    Window make_window(std::shared_ptr<WindowState> state) { return Window(shared_from_this(), std::move(state)); }
    AppHandle handle() { return AppHandle(shared_from_this()); }

    bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
    bool post(std::function<void()> task);
    void cleanup_before_exit();
    void exit(int status);

    // BackendListener.
    void on_window_destroyed(WindowId window) override;
    void on_invoke(WindowId window, std::string_view page_url, std::string_view message,
                   std::function<void(bool ok, std::string json)> reply) override;
    AssetResponse on_asset_request(std::string_view uri) override;
    void on_page_load(WindowId window) override;

    // A facility by name: the framework's own first, then the registered ones.
    Plugin* plugin(std::string_view name) const;
    // The registry's record of a live window, or null.
    std::shared_ptr<WindowState> window_state(WindowId id);

    AppContext context;
    std::unique_ptr<Backend> backend;
    std::string invoke_key;

private:
    void on_ready();
    void notify_exit();  // every facility's on_exit, the framework's own first
    void notify_page_gone(const std::string& label);  // likewise for on_page_gone

    std::vector<std::unique_ptr<Plugin>> facilities_;  // the framework's own, in registration order
    std::vector<std::unique_ptr<Plugin>> plugins_;
    CommandHandler command_handler_;
    SetupHook setup_hook_;
    std::thread::id main_thread_;
    std::mutex registry_mutex_;
    std::map<std::string, std::shared_ptr<WindowState>, std::less<>> windows_;
    bool exiting_ = false;
};

}  // namespace kavet::framework
