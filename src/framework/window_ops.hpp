// Window operations. On the main thread they are carried out at once; from any other thread the
// setters are queued to the main thread in call order and return without waiting (an error then means
// the message was not delivered), and the queries wait, without a time limit, for the main thread's
// answer. close_window is always queued.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/types.hpp"

namespace kavet::framework {

Result<void> set_window_title(const Window& window, std::string title);
Result<void> set_window_decorations(const Window& window, bool decorations);
Result<void> maximize_window(const Window& window);
// Brings a visible, non-minimised window that is not already in front to the foreground with the focus.
Result<void> focus_window(const Window& window);
Result<void> set_window_position(const Window& window, PhysicalPosition position);
// Sets the inner (client) size; the outer size adds the frame.
Result<void> set_window_size(const Window& window, PhysicalSize size);
Result<void> close_window(const Window& window);

Result<std::vector<DisplayInfo>> list_monitors(const Window& window);
// The display that holds the largest part of the window, else the nearest one.
Result<std::optional<DisplayInfo>> current_display(const Window& window);
Result<PhysicalPosition> window_outer_position(const Window& window);

// A new web-view window on an external address with the given title and flags; every other setting
// takes the framework's defaults. It is registered under its label before this returns.
struct WebviewWindowOptions {
    std::string label;
    std::string url;  // an absolute external address
    std::string title;
    bool maximized = false;
    bool visible = true;
};
Result<Window> open_webview_window(const AppHandle& app, const WebviewWindowOptions& options);

}  // namespace kavet::framework
