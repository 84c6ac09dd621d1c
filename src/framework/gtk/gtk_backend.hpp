// The real window backend: GTK 3 with one WebKitGTK web view per window, on the GLib main loop.
// Page calls arrive through the script message handler "kavetIpc" (with reply); the embedded assets
// are served under the custom scheme LOCAL_ASSET_SCHEME. Geometry is reported in physical pixels.
// GTK and WebKit headers stay inside this folder: this header shows none of them.
#pragma once

#include <memory>

#include "framework/backend.hpp"

namespace kavet::framework::gtk {

class GtkBackend : public Backend {
public:
    GtkBackend();
    ~GtkBackend() override;
    GtkBackend(const GtkBackend&) = delete;
    GtkBackend& operator=(const GtkBackend&) = delete;

    // Fails with a Runtime error when no display can be opened (GTK would otherwise exit silently).
    Result<void> start(BackendListener& listener) override;
    int run(std::function<void()> on_ready) override;
    bool post(std::function<void()> task) override;
    void quit(int status) override;

    Result<WindowId> create_window(const WindowCreateParams& params) override;
    Result<void> set_title(WindowId window, const std::string& title) override;
    Result<void> set_decorations(WindowId window, bool decorations) override;
    Result<void> maximize(WindowId window) override;
    Result<void> focus(WindowId window) override;
    Result<void> set_position(WindowId window, PhysicalPosition position) override;
    Result<void> set_size(WindowId window, PhysicalSize inner_size) override;
    void request_close(WindowId window) override;
    void hide_all() override;
    Result<void> eval_script(WindowId window, const std::string& script) override;
    Result<void> set_menu(WindowId window, const std::optional<MenuEntry>& menu, MenuClick on_click) override;
    Result<void> popup_menu(WindowId window, const MenuEntry& menu, std::optional<PhysicalPosition> at,
                            MenuClick on_click) override;

    Result<std::vector<DisplayInfo>> monitors() override;
    Result<std::optional<DisplayInfo>> display_of(WindowId window) override;
    Result<PhysicalPosition> outer_position(WindowId window) override;
    Result<WindowFacts> window_facts(WindowId window) override;
    Result<std::optional<DisplayInfo>> primary_monitor() override;
    Result<std::optional<PhysicalPosition>> cursor_position() override;
    Result<void> unmaximize(WindowId window) override;
    Result<void> toggle_devtools(WindowId window) override;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace kavet::framework::gtk
