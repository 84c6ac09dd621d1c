// Inside the GTK backend: the web engine behind its windows. WebKit lives in a module of its own
// (libkavet_webkit.so, built from webkit/) that the backend loads when it creates its first window, so
// a start that ends before that, such as a second start that hands over, never loads WebKit's libraries,
// builds its web context or starts its processes. Only the module includes WebKit headers; the backend
// reaches it through WebEngine, and the module reaches the backend through EngineHost.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <gtk/gtk.h>

#include "framework/backend.hpp"
#include "framework/guard.hpp"

namespace kavet::framework::gtk {

// The editing commands of a web view that menu items carry out.
enum class EditCommand { Copy, Cut, Paste, SelectAll, Undo, Redo };

// What the engine asks of the backend: main thread only, except on_main_thread and post.
class EngineHost {
public:
    virtual ~EngineHost() = default;
    virtual BackendListener* listener() = 0;  // none once the backend is going away
    virtual bool on_main_thread() const = 0;
    virtual bool post(std::function<void()> task) = 0;
    // True while a query waits for the window manager: page calls then wait in turn with posted tasks.
    virtual bool settling() const = 0;
    // The web view of a window, or none once the window is gone.
    virtual GtkWidget* view_of(WindowId window) = 0;
    // The program's extra trusted CA (a PEM file) of test and demo builds; empty in production.
    virtual std::string_view extra_ca_file() const = 0;
    // An exception escaped a callback that GLib called.
    [[noreturn]] virtual void panic(const std::string& message) = 0;
};

class WebEngine {
public:
    virtual ~WebEngine() = default;
    // A web view for the window `window` with its start-up scripts and page bridge; it loads nothing yet.
    // The view tells the listener (on_page_load) each time it begins showing a new page.
    virtual GtkWidget* create_view(WindowId window, const WindowCreateParams& params) = 0;
    virtual void load(GtkWidget* view, const std::string& url) = 0;
    // Opens the web view's developer tools, or closes them when they are open.
    virtual void toggle_devtools(GtkWidget* view) = 0;
    // Runs `script` in the main frame of the view's current page; its result is not awaited.
    virtual void eval(GtkWidget* view, const std::string& script) = 0;
    // Carries out an editing command on the view's page, as its own key binding would.
    virtual void edit(GtkWidget* view, EditCommand command) = 0;
};

// Runs a callback that GLib calls in the engine (framework/guard.hpp), beside the backend's own guard.
using framework::guard;
template <class F>
void guard(EngineHost& host, F&& f) noexcept {
    guard_with([&host](const char* message) { host.panic(message); }, f);
}

// The module's one exported function, looked up by WEB_ENGINE_ENTRY: the engine, with the backend's web
// context made and the embedded-asset scheme registered on it.
using OpenWebEngine = WebEngine*(EngineHost& host);
inline constexpr const char* WEB_ENGINE_ENTRY = "kavet_open_web_engine";

// The module's file name; a program that needs another engine module links its own definition first.
extern const char* const WEB_ENGINE_MODULE;

}  // namespace kavet::framework::gtk
