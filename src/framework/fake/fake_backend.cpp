/*
 * An in-memory Backend for tests. Windows live in a map keyed by ids starting at 1, and a single
 * mutex guards all state. `run` drains a task queue on whichever thread calls it until `quit`.
 * Each FakeOp can be switched to fail, and window operations append readable lines to a call log
 * that tests read back. The display list starts with one 1920x1080 display whose work area is
 * 1920x1040.
 */
#include "framework/fake/fake_backend.hpp"

#include <algorithm>

namespace kavet::framework::fake {

namespace {
// Every injected failure is a Runtime error whose text starts with "injected failure: ".
Error failure(const char* what) { return Error{Error::Kind::Runtime, std::string("injected failure: ") + what}; }

// Gives the length shared by the intervals [a0,a1) and [b0,b1), or 0 when they are disjoint. For
// example, (0,100) and (50,200) share 100-50 = 50, and (0,10) and (20,30) give max(0,-10) = 0.
int64_t overlap(int64_t a0, int64_t a1, int64_t b0, int64_t b1) { return std::max<int64_t>(0, std::min(a1, b1) - std::max(a0, b0)); }
}  // namespace

FakeBackend::FakeBackend() {
    DisplayInfo one;
    one.name = "FAKE-0";
    one.size = {1920, 1080};
    one.work_area = {{0, 0}, {1920, 1040}};
    displays_.push_back(one);
}

void FakeBackend::set_displays(std::vector<DisplayInfo> displays) {
    std::lock_guard lock(mutex_);
    displays_ = std::move(displays);
}

// Uses a set, so switching the same operation on twice or off twice has no further effect.
void FakeBackend::fail(FakeOp op, bool on) {
    std::lock_guard lock(mutex_);
    on ? (void)failing_.insert(op) : (void)failing_.erase(op);
}

bool FakeBackend::failing(FakeOp op) const {
    std::lock_guard lock(mutex_);
    return failing_.contains(op);
}

void FakeBackend::record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
}

std::vector<std::string> FakeBackend::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void FakeBackend::clear_calls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

// Ids start at 1, so 0 never names a real window. Map order makes the lowest id win when labels
// repeat.
WindowId FakeBackend::id_of(const std::string& label) const {
    std::lock_guard lock(mutex_);
    for (const auto& [id, w] : windows_)
        if (w.params.spec.label == label) return id;
    return 0;
}

// Returns a copy taken under the lock, so the caller can read it while the loop keeps changing
// windows.
std::optional<FakeWindow> FakeBackend::window(const std::string& label) const {
    std::lock_guard lock(mutex_);
    for (const auto& [id, w] : windows_)
        if (w.params.spec.label == label) return w;
    return std::nullopt;
}

size_t FakeBackend::window_count() const {
    std::lock_guard lock(mutex_);
    return windows_.size();
}

// Takes no lock: every caller already holds mutex_.
FakeWindow* FakeBackend::find(WindowId id) {
    auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : &it->second;
}

// The close runs as a loop task, and the label is looked up only then, so a window gone by that
// time is skipped. After quit, `post` refuses and the close is dropped.
void FakeBackend::user_close(const std::string& label) {
    post([this, label] {
        if (WindowId id = id_of(label)) request_close(id);
    });
}

// Gets an answer only if the listener calls back before on_invoke returns; otherwise it yields
// nullopt. `start` must have set listener_ first.
std::optional<std::pair<bool, std::string>> FakeBackend::invoke(const std::string& label, const std::string& page_url,
                                                               const std::string& message) {
    std::optional<std::pair<bool, std::string>> answer;
    listener_->on_invoke(id_of(label), page_url, message, [&](bool ok, std::string json) { answer = {ok, std::move(json)}; });
    return answer;
}

// Does nothing for an unknown label or before `start` has set a listener.
void FakeBackend::navigate(const std::string& label) {
    if (WindowId id = id_of(label); id && listener_) listener_->on_page_load(id);
}

namespace {
// Searches the menu tree. A non-Menu entry with the id reports its own enabled flag, and Menu
// entries are only searched through. With duplicate ids, any enabled one is enough.
bool shows(const MenuEntry& menu, const std::string& item_id) {
    if (menu.kind != MenuItemKind::Menu && menu.id == item_id) return menu.enabled;
    return std::any_of(menu.items.begin(), menu.items.end(), [&](const MenuEntry& e) { return shows(e, item_id); });
}
}  // namespace

// The handler is copied under the lock and called after it is released, so it may call back into
// this backend without deadlocking on the non-recursive mutex.
bool FakeBackend::click_menu(const std::string& label, const std::string& item_id, bool popup) {
    MenuClick click;
    {
        std::lock_guard lock(mutex_);
        if (popup) {
            // Only the most recent popup counts, and it must belong to `label`.
            if (popups_.empty() || popups_.back().window != label || !shows(popups_.back().menu, item_id)) return false;
            click = popup_click_;
        } else {
            WindowId id = 0;
            // Keeps the last matching id. With no match it stays 0, so `find` gives null and the
            // click is refused.
            for (const auto& [wid, w] : windows_)
                if (w.params.spec.label == label) id = wid;
            FakeWindow* w = find(id);
            if (!w || !w->menu || !shows(*w->menu, item_id)) return false;
            click = menu_clicks_[id];
        }
    }
    // A shown item with no handler still counts as clicked.
    if (click) click(item_id);
    return true;
}

std::vector<FakePopup> FakeBackend::popups() const {
    std::lock_guard lock(mutex_);
    return popups_;
}

// ---- loop ---------------------------------------------------------------------------------------

Result<void> FakeBackend::start(BackendListener& listener) {
    // An injected failure returns before listener_ is set, so later listener calls stay disabled.
    if (failing(FakeOp::Start)) return std::unexpected(failure("start"));
    listener_ = &listener;
    return {};
}

// `on_ready` runs outside the lock. Tasks also run unlocked, so they may post or query the
// backend. The quit status is checked before the queue, so tasks still queued at quit never run.
int FakeBackend::run(std::function<void()> on_ready) {
    {
        std::lock_guard lock(mutex_);
        running_ = true;
    }
    on_ready();
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return quit_status_ || !queue_.empty(); });
            if (quit_status_) break;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        task();
    }
    std::deque<std::function<void()>> dropped;
    std::lock_guard lock(mutex_);
    // From here on `post` refuses new tasks.
    ended_ = true;
    dropped.swap(queue_);  // destroyed unrun, after the lock is released below
    return *quit_status_;
}

// Returns false and drops the task once quit has been asked or the loop has ended.
bool FakeBackend::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (ended_ || quit_status_) return false;
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
    return true;
}

// Only the first status is kept; later calls just wake the loop again.
void FakeBackend::quit(int status) {
    {
        std::lock_guard lock(mutex_);
        if (!quit_status_) quit_status_ = status;
    }
    wake_.notify_one();
}

// ---- windows ------------------------------------------------------------------------------------

Result<WindowId> FakeBackend::create_window(const WindowCreateParams& params) {
    // `failing` locks mutex_ itself, so it is checked before this method takes the lock. Ids are
    // handed out in increasing order and are never reused.
    if (failing(FakeOp::Create)) return std::unexpected(failure("create"));
    std::lock_guard lock(mutex_);
    FakeWindow w;
    w.params = params;
    w.title = params.spec.title;
    w.decorations = params.spec.decorations;
    w.maximized = params.spec.maximized;
    w.visible = params.spec.visible;
    w.focused = params.spec.focus;
    w.size = {static_cast<uint32_t>(params.spec.width), static_cast<uint32_t>(params.spec.height)};
    const WindowId id = next_id_++;
    windows_[id] = std::move(w);
    calls_.push_back("create " + params.spec.label);
    return id;
}

// A window operation: fails when injected or when the window is gone, else changes the window.
template <class Change>
Result<void> FakeBackend::change(FakeOp op, const char* name, WindowId id, Change&& apply) {
    // Failure is checked before locking, for the same non-recursive-mutex reason. `apply` runs
    // under the lock, so it appends to calls_ directly rather than through `record`.
    if (failing(op)) return std::unexpected(failure(name));
    std::lock_guard lock(mutex_);
    FakeWindow* w = find(id);
    if (!w) return std::unexpected(Error{Error::Kind::WindowNotFound, {}});
    apply(w);
    return {};
}

Result<void> FakeBackend::set_title(WindowId id, const std::string& title) {
    return change(FakeOp::Title, "title", id, [&](FakeWindow* w) {
        w->title = title;
        calls_.push_back("title " + w->params.spec.label + " " + title);
    });
}

Result<void> FakeBackend::set_decorations(WindowId id, bool decorations) {
    return change(FakeOp::Decorations, "decorations", id, [&](FakeWindow* w) {
        w->decorations = decorations;
        calls_.push_back("decorations " + w->params.spec.label + (decorations ? " on" : " off"));
    });
}

Result<void> FakeBackend::set_position(WindowId id, PhysicalPosition position) {
    return change(FakeOp::Position, "position", id, [&](FakeWindow* w) {
        w->position = position;
        // Moving a window ends its maximized state.
        w->maximized = false;
        calls_.push_back("position " + w->params.spec.label + " " + std::to_string(position.x) + "," +
                         std::to_string(position.y));
    });
}

Result<void> FakeBackend::set_size(WindowId id, PhysicalSize size) {
    return change(FakeOp::Size, "size", id, [&](FakeWindow* w) {
        w->size = size;
        calls_.push_back("size " + w->params.spec.label + " " + std::to_string(size.width) + "x" +
                         std::to_string(size.height));
    });
}

Result<void> FakeBackend::maximize(WindowId id) {
    return change(FakeOp::Maximize, "maximize", id, [&](FakeWindow* w) {
        w->maximized = true;
        // Fills the work area of the display holding the window; with no displays only the flag
        // changes. On the default display this gives position (0,0) and size 1920x1040.
        if (auto d = display_holding(*w)) {
            w->position = d->work_area.position;
            w->size = d->work_area.size;
        }
        calls_.push_back("maximize " + w->params.spec.label);
    });
}

Result<void> FakeBackend::focus(WindowId id) {
    return change(FakeOp::Focus, "focus", id, [&](FakeWindow* w) {
        // Only a visible, unminimized window takes focus, and then every other window loses it.
        // The call is logged either way.
        if (w->visible && !w->minimized) {
            for (auto& [other_id, other] : windows_) other.focused = false;
            w->focused = true;
        }
        calls_.push_back("focus " + w->params.spec.label);
    });
}

void FakeBackend::request_close(WindowId id) {
    {
        std::lock_guard lock(mutex_);
        FakeWindow* w = find(id);
        if (!w) return;
        calls_.push_back("close " + w->params.spec.label);
        windows_.erase(id);
    }
    // The listener is told after the lock is released, so it can call back in; an unknown id
    // returns silently with no log entry.
    if (listener_) listener_->on_window_destroyed(id);
}

void FakeBackend::hide_all() {
    std::lock_guard lock(mutex_);
    // Focus flags are left as they were.
    for (auto& [id, w] : windows_) w.visible = false;
    calls_.push_back("hide all");
}

// Scripts are not written to the call log; they collect in the window's own `scripts` list.
Result<void> FakeBackend::eval_script(WindowId id, const std::string& script) {
    std::lock_guard lock(mutex_);
    FakeWindow* w = find(id);
    if (!w) return std::unexpected(Error{Error::Kind::WindowNotFound, {}});
    w->scripts.push_back(script);
    return {};
}

Result<void> FakeBackend::set_menu(WindowId id, const std::optional<MenuEntry>& menu, MenuClick on_click) {
    std::lock_guard lock(mutex_);
    FakeWindow* w = find(id);
    if (!w) return std::unexpected(Error{Error::Kind::WindowNotFound, {}});
    w->menu = menu;
    // The click handler is replaced even when the menu is removed.
    menu_clicks_[id] = std::move(on_click);
    calls_.push_back("menu " + w->params.spec.label + (menu ? " set" : " removed"));
    return {};
}

Result<void> FakeBackend::popup_menu(WindowId id, const MenuEntry& menu, std::optional<PhysicalPosition> at,
                                     MenuClick on_click) {
    std::lock_guard lock(mutex_);
    FakeWindow* w = find(id);
    if (!w) return std::unexpected(Error{Error::Kind::WindowNotFound, {}});
    // Popups accumulate, but there is one popup handler, and each popup replaces it.
    popups_.push_back({w->params.spec.label, menu, at});
    popup_click_ = std::move(on_click);
    return {};
}

// ---- queries ------------------------------------------------------------------------------------

std::optional<DisplayInfo> FakeBackend::display_holding(const FakeWindow& w) const {
    // The display that holds the largest part of the window, else the nearest one.
    const DisplayInfo* best = nullptr;
    // Caller holds mutex_. Returns nullopt only when there are no displays.
    int64_t best_area = 0;
    int64_t best_distance = INT64_MAX;
    for (const DisplayInfo& d : displays_) {
        const int64_t area = overlap(w.position.x, int64_t(w.position.x) + w.size.width, d.position.x,
                                     int64_t(d.position.x) + d.size.width) *
                             overlap(w.position.y, int64_t(w.position.y) + w.size.height, d.position.y,
                                     int64_t(d.position.y) + d.size.height);
        const int64_t dx = std::max<int64_t>({0, d.position.x - int64_t(w.position.x), int64_t(w.position.x) - (d.position.x + int64_t(d.size.width))});
        const int64_t dy = std::max<int64_t>({0, d.position.y - int64_t(w.position.y), int64_t(w.position.y) - (d.position.y + int64_t(d.size.height))});
        const int64_t distance = dx * dx + dy * dy;
        // The largest overlap wins, and ties keep the earlier display. Squared distance from the
        // window's top-left corner to the display is used only while nothing overlaps. Example: a
        // 100x100 window at (2000,0) beside a 1920x1080 display at (0,0) has area 0, dx = max(0,
        // -2000, 2000-1920) = 80 and dy = 0, so its distance is 6400.
        if (area > best_area || (best_area == 0 && area == 0 && distance < best_distance)) {
            best = &d;
            best_area = area;
            best_distance = distance;
        }
    }
    if (!best) return std::nullopt;
    return *best;
}

Result<std::vector<DisplayInfo>> FakeBackend::monitors() {
    if (failing(FakeOp::Monitors)) return std::unexpected(failure("monitors"));
    std::lock_guard lock(mutex_);
    return displays_;
}

Result<std::optional<DisplayInfo>> FakeBackend::display_of(WindowId id) {
    // Failure is checked before the window, so an injected failure masks an unknown id.
    if (failing(FakeOp::DisplayOf)) return std::unexpected(failure("display_of"));
    std::lock_guard lock(mutex_);
    FakeWindow* w = find(id);
    if (!w) return std::unexpected(Error{Error::Kind::WindowNotFound, {}});
    return display_holding(*w);
}

Result<PhysicalPosition> FakeBackend::outer_position(WindowId id) {
    if (failing(FakeOp::OuterPosition)) return std::unexpected(failure("outer_position"));
    std::lock_guard lock(mutex_);
    FakeWindow* w = find(id);
    if (!w) return std::unexpected(Error{Error::Kind::WindowNotFound, {}});
    return w->position;
}

// Cannot be made to fail; only an unknown id gives an error.
Result<WindowFacts> FakeBackend::window_facts(WindowId id) {
    std::lock_guard lock(mutex_);
    FakeWindow* w = find(id);
    if (!w) return std::unexpected(Error{Error::Kind::WindowNotFound, {}});
    // The in-memory windows have no frame: the outer and the inner rectangle are the same.
    const WindowSpec& spec = w->params.spec;
    WindowFacts facts;
    facts.title = w->title;
    facts.inner_position = facts.outer_position = w->position;
    facts.inner_size = facts.outer_size = w->size;
    // A menu bar pushes the web view down by up to 25 pixels, never more than the window height.
    // At height 768 the web view sits at y 25 and is 743 high; at height 10 it is 0 high.
    const uint32_t bar = w->menu ? std::min(MENU_BAR_HEIGHT, w->size.height) : 0;
    facts.webview_position = {0, int32_t(bar)};
    facts.webview_size = {w->size.width, w->size.height - bar};
    // With no displays, the scale factor keeps the default of WindowFacts.
    if (auto d = display_holding(*w)) facts.scale_factor = d->scale_factor;
    facts.fullscreen = spec.fullscreen;
    facts.minimized = w->minimized;
    facts.maximized = w->maximized;
    facts.focused = w->focused;
    facts.decorated = w->decorations;
    facts.resizable = spec.resizable;
    // A window counts as maximizable only when it is also resizable.
    facts.maximizable = spec.maximizable && spec.resizable;
    facts.minimizable = spec.minimizable;
    facts.closable = spec.closable;
    facts.visible = w->visible;
    facts.always_on_top = spec.always_on_top;
    facts.dark = spec.theme == Theme::Dark;
    return facts;
}

Result<std::optional<DisplayInfo>> FakeBackend::primary_monitor() {
    // Shares the Monitors failure switch. An empty display list succeeds with no display.
    if (failing(FakeOp::Monitors)) return std::unexpected(failure("monitors"));
    std::lock_guard lock(mutex_);
    if (displays_.empty()) return std::optional<DisplayInfo>();
    return std::optional<DisplayInfo>(displays_.front());
}

void FakeBackend::set_cursor(std::optional<PhysicalPosition> cursor) {
    std::lock_guard lock(mutex_);
    cursor_ = cursor;
}

Result<std::optional<PhysicalPosition>> FakeBackend::cursor_position() {
    std::lock_guard lock(mutex_);
    // Never fails; gives nullopt until `set_cursor` provides a position.
    return cursor_;
}

Result<void> FakeBackend::unmaximize(WindowId id) {
    // Shares the Maximize failure switch, and only clears the flag; position and size stay as they
    // were.
    return change(FakeOp::Maximize, "unmaximize", id, [&](FakeWindow* w) {
        w->maximized = false;
        calls_.push_back("unmaximize " + w->params.spec.label);
    });
}

// Each call flips the state and logs "devtools <label>"; no failure can be injected.
Result<void> FakeBackend::toggle_devtools(WindowId id) {
    std::lock_guard lock(mutex_);
    FakeWindow* w = find(id);
    if (!w) return std::unexpected(Error{Error::Kind::WindowNotFound, {}});
    w->devtools_open = !w->devtools_open;
    calls_.push_back("devtools " + w->params.spec.label);
    return {};
}

}  // namespace kavet::framework::fake
