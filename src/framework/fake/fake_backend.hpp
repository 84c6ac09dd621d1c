// An in-memory window backend for unit tests of the shell: an event loop on whichever thread runs it,
// windows with geometry, a display list the test sets, failures on demand and a log of every call.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "framework/backend.hpp"

namespace kavet::framework::fake {

struct FakeWindow {
    WindowCreateParams params;
    std::string title;
    bool decorations = true;
    bool maximized = false;
    bool focused = false;
    bool visible = true;
    bool minimized = false;
    bool devtools_open = false;
    PhysicalPosition position;
    PhysicalSize size;  // inner size
    std::vector<std::string> scripts;  // every script run in the window's pages, in order
    std::optional<MenuEntry> menu;     // the menu bar
};

// A menu shown as a context menu.
struct FakePopup {
    std::string window;
    MenuEntry menu;
    std::optional<PhysicalPosition> at;
};

// Operations that can be made to fail.
enum class FakeOp { Start, Create, Title, Decorations, Maximize, Focus, Position, Size, Monitors, DisplayOf, OuterPosition };

class FakeBackend : public Backend {
public:
    FakeBackend();

    // Test controls; callable from any thread.
    // The first display is the primary one.
    void set_displays(std::vector<DisplayInfo> displays);
    void set_cursor(std::optional<PhysicalPosition> cursor);
    void fail(FakeOp op, bool failing = true);
    // A close by the user or the window manager.
    void user_close(const std::string& label);
    std::optional<FakeWindow> window(const std::string& label) const;
    size_t window_count() const;
    // Every window operation carried out, in order: "title main Kavet v1.0.7", "maximize main", ...
    std::vector<std::string> calls() const;
    void clear_calls();
    // A page of window `label` calls the bridge with `message` (main thread). The answer, if one came.
    std::optional<std::pair<bool, std::string>> invoke(const std::string& label, const std::string& page_url,
                                                       const std::string& message);
    // The window's web view goes to a new page (main thread).
    void navigate(const std::string& label);
    // A click on the item `item_id` of the window's menu bar, or of the last context menu when
    // `popup` is set (main thread). False when no such item is shown.
    bool click_menu(const std::string& label, const std::string& item_id, bool popup = false);
    std::vector<FakePopup> popups() const;
    // Where the backend says it serves the embedded assets (the asset scheme unless set).
    void set_local_assets(LocalAssetForm form) { local_assets_ = form; }

    // A menu bar takes this height at the top of a window's content area, above its web view.
    static constexpr uint32_t MENU_BAR_HEIGHT = 25;

    // Backend.
    Result<void> start(BackendListener& listener) override;
    int run(std::function<void()> on_ready) override;
    bool post(std::function<void()> task) override;
    void quit(int status) override;
    LocalAssetForm local_assets() const override { return local_assets_; }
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

private:
    bool failing(FakeOp op) const;
    template <class Change>
    Result<void> change(FakeOp op, const char* name, WindowId id, Change&& apply);
    void record(std::string call);
    FakeWindow* find(WindowId id);
    // The id of the window labelled `label`, or 0.
    WindowId id_of(const std::string& label) const;
    std::optional<DisplayInfo> display_holding(const FakeWindow& w) const;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool running_ = false;
    bool ended_ = false;
    std::optional<int> quit_status_;
    BackendListener* listener_ = nullptr;
    std::map<WindowId, FakeWindow> windows_;
    WindowId next_id_ = 1;
    std::vector<DisplayInfo> displays_;
    std::optional<PhysicalPosition> cursor_;
    std::set<FakeOp> failing_;
    std::vector<std::string> calls_;
    std::map<WindowId, MenuClick> menu_clicks_;
    std::vector<FakePopup> popups_;
    MenuClick popup_click_;
    std::atomic<LocalAssetForm> local_assets_{LocalAssetForm::Scheme};
};

}  // namespace kavet::framework::fake
