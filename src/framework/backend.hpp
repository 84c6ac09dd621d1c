// The window backend: the event loop and the native windows with their web views. The framework talks
// to one backend (GTK + WebKitGTK in the program, an in-memory one in unit tests) through this interface.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/context.hpp"
#include "framework/error.hpp"
#include "framework/menu_spec.hpp"
#include "framework/permissions/origin.hpp"
#include "framework/types.hpp"

namespace kavet::framework {

// The scheme and origin under which the embedded assets are served to web views.
inline constexpr std::string_view LOCAL_ASSET_SCHEME = "kavet";
inline constexpr std::string_view LOCAL_ASSET_ORIGIN = "kavet://localhost";

struct WindowCreateParams {
    WindowSpec spec;                        // label, title, size, flags as configured
    std::string url;                        // the absolute address the web view loads first
    std::optional<IconImage> icon;          // checked by the framework before the call
    std::vector<std::string> init_scripts;  // main-frame start-up scripts, in order, before the page's own
};

struct AssetResponse {
    std::vector<uint8_t> body;
    std::string mime_type;
};

// What a window reports about itself; positions and sizes in physical pixels of the virtual desktop.
struct WindowFacts {
    std::string title;
    PhysicalPosition inner_position;  // the top-left corner of the content area
    PhysicalPosition outer_position;  // the top-left corner of the frame
    PhysicalSize inner_size;
    PhysicalSize outer_size;
    // The web view in the content area: its top-left corner relative to the content area's (below a
    // menu bar when the window shows one) and its size.
    PhysicalPosition webview_position;
    PhysicalSize webview_size;
    double scale_factor = 1.0;
    bool fullscreen = false;
    bool minimized = false;
    bool maximized = false;
    bool focused = false;
    bool decorated = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool visible = true;
    bool enabled = true;
    bool always_on_top = false;
    bool dark = false;  // drawn with a dark theme
};

// Events the backend reports to the framework, always on the main thread.
class BackendListener {
public:
    virtual ~BackendListener() = default;
    // The native window is gone (closed by the user, by a close request or by the window manager).
    virtual void on_window_destroyed(WindowId window) = 0;
    // A page called the bridge: `message` is the JSON the page script sent, `page_url` the web view's
    // current address. `reply` must be called exactly once, with ok and a JSON text, or not ok and the
    // error's JSON text.
    virtual void on_invoke(WindowId window, std::string_view page_url, std::string_view message,
                           std::function<void(bool ok, std::string json)> reply) = 0;
    // A request of the embedded-asset scheme.
    virtual AssetResponse on_asset_request(std::string_view uri) = 0;
    // The window's web view has begun showing a new page (not a move within the same document).
    virtual void on_page_load(WindowId /*window*/) {}
};

class Backend {
public:
    virtual ~Backend() = default;

    // Creates the window runtime on the calling thread, which becomes the main thread.
    virtual Result<void> start(BackendListener& listener) = 0;
    // Runs the event loop: `on_ready` at the first iteration, then events until quit(); returns its status.
    virtual int run(std::function<void()> on_ready) = 0;
    // Queues a task for the main thread; tasks run in the order posted. Callable from any thread; false
    // once the loop has ended (the task is then destroyed without running).
    virtual bool post(std::function<void()> task) = 0;
    // Ends the event loop after the current callback (main thread).
    virtual void quit(int status) = 0;
    // Where this backend's web views are served the embedded assets: the one origin whose pages are local.
    virtual LocalAssetForm local_assets() const { return LocalAssetForm::Scheme; }

    // Window operations, main thread only.
    virtual Result<WindowId> create_window(const WindowCreateParams& params) = 0;
    virtual Result<void> set_title(WindowId window, const std::string& title) = 0;
    virtual Result<void> set_decorations(WindowId window, bool decorations) = 0;
    virtual Result<void> maximize(WindowId window) = 0;
    virtual Result<void> focus(WindowId window) = 0;
    virtual Result<void> set_position(WindowId window, PhysicalPosition position) = 0;
    virtual Result<void> set_size(WindowId window, PhysicalSize inner_size) = 0;
    // Closes the window as a user's close would; the destroyed event follows later.
    virtual void request_close(WindowId window) = 0;
    // Hides every window before the process ends (the framework's clean-up before exit).
    virtual void hide_all() = 0;
    // Runs `script` in the main frame of the window's current page; its result is not awaited.
    virtual Result<void> eval_script(WindowId window, const std::string& script) = 0;
    // Shows `menu` as the window's menu bar, or removes the bar when it is empty.
    virtual Result<void> set_menu(WindowId window, const std::optional<MenuEntry>& menu, MenuClick on_click) = 0;
    // Shows `menu` as a context menu at `at` (inner coordinates of the window), else at the pointer.
    virtual Result<void> popup_menu(WindowId window, const MenuEntry& menu, std::optional<PhysicalPosition> at,
                                    MenuClick on_click) = 0;

    // Queries, main thread only.
    virtual Result<std::vector<DisplayInfo>> monitors() = 0;
    virtual Result<std::optional<DisplayInfo>> display_of(WindowId window) = 0;
    virtual Result<PhysicalPosition> outer_position(WindowId window) = 0;
    virtual Result<WindowFacts> window_facts(WindowId window) = 0;
    virtual Result<std::optional<DisplayInfo>> primary_monitor() = 0;
    // The mouse pointer on the virtual desktop, or none when the system does not say.
    virtual Result<std::optional<PhysicalPosition>> cursor_position() = 0;

    // Main thread only.
    virtual Result<void> unmaximize(WindowId window) = 0;
    // Opens or closes the web view's developer tools.
    virtual Result<void> toggle_devtools(WindowId window) = 0;
};

}  // namespace kavet::framework
