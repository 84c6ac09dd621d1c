// The Windows window backend: real Win32 windows on the thread's message loop, in physical pixels.
// Its web view is not built yet, so a window's client area stays empty; the framework reaches the
// backend only through the Backend interface, so a web-view backend can take its place unchanged.
// Before the first window is created, the web-view runtime must be installed: when it is not, the
// missing-runtime dialog is shown and the creation fails. Windows headers stay inside this folder.
#pragma once

#include <memory>

#include "framework/backend.hpp"

namespace kavet::framework::win32 {

class Win32Backend : public Backend {
public:
    Win32Backend();
    ~Win32Backend() override;
    Win32Backend(const Win32Backend&) = delete;
    Win32Backend& operator=(const Win32Backend&) = delete;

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
    // Without a web view nothing runs a script, and no menu is drawn: menus are refused.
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

}  // namespace kavet::framework::win32
