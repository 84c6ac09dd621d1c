/*
 * Serves the "menu" commands that pages send. Menus and items are MenuItemResource objects built
 * through make_menu_item and registered in the resource table, so pages refer to them by rid. The
 * facility holds the menus it currently shows: one per window label, an application-wide menu and
 * the last context menu. After each change, refresh pushes the right menu to every window through
 * the backend. Backend clicks come back through on_click, which toggles check items, emits
 * MENU_EVENT and may quit. initialize must succeed before any command runs, because every command
 * goes through table_.
 */
#include "framework/facilities/menu.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "framework/app.hpp"
#include "framework/facilities/args.hpp"
#include "framework/facilities/event.hpp"
#include "framework/facilities/image.hpp"
#include "framework/facilities/menu_model.hpp"

namespace kavet::framework {

namespace {

using nlohmann::json;
using Item = std::shared_ptr<MenuItemResource>;
using Answer = std::expected<json, std::string>;

// A Plugin whose commands are dispatched by name through the static COMMANDS table to member
// functions. Each of those returns either JSON to resolve with or a message to reject with.
class MenuFacility : public Plugin {
public:
    std::string_view name() const override { return MENU_FACILITY; }

    // Without a resources facility there is nowhere to keep menu resources, so initialization
    // fails. The application is held weakly and locked on each use, so a command or click that
    // arrives after the application has ended does nothing.
    std::expected<void, std::string> initialize(AppHandle& app, const nlohmann::ordered_json*) override {
        table_ = resource_table(app);
        if (!table_) return std::unexpected(std::string("the menu facility needs the resources facility"));
        app_ = WeakAppHandle(app);
        return {};
    }

    // Clears the per-window menus and the application menu; popup_, shown_ and the id counter are
    // left as they are.
    void on_exit() override {
        window_menus_.clear();
        app_menu_.reset();
    }

    bool handle_command(Invoke& call) override {
        auto handler = COMMANDS.find(call.command());
        // Unknown commands return false so that another plugin may handle them. Known ones always
        // settle the call, either resolving or rejecting it.
        if (handler == COMMANDS.end()) return false;
        Answer answer = (this->*handler->second)(call);
        answer ? call.resolve(std::move(*answer)) : call.reject(std::move(answer.error()));
        return true;
    }

private:
    using Command = Answer (MenuFacility::*)(Invoke&);
    static const std::map<std::string, Command, std::less<>> COMMANDS;

    // ---- helpers ---------------------------------------------------------------------------------

    json reference(const Item& item) { return json::array({item->rid = table_->id_of(item, item->rid), kind_name(item->kind)}); }

    // A menu resource: its id, or { rid, kind } as the page's menu objects carry it.
    std::expected<Item, std::string> item_ref(const json& value, std::string_view name) {
        // Accepts a bare number or an object with a "rid" member. Values above 32 bits are refused
        // before being narrowed to ResourceId.
        const auto rid = args::as_unsigned(value.is_object() ? args::member(value, "rid") : value);
        if (!rid || *rid > UINT32_MAX) return args::invalid(name, "a menu resource id");
        return table_->get<MenuItemResource>(ResourceId(*rid));
    }
    std::expected<Item, std::string> item_arg(const json& a, std::string_view name = "rid") {
        return item_ref(args::member(a, name), name);
    }

    MenuBuildContext build_context() {
        // The three callbacks let make_menu_item generate item ids, resolve nested entries and
        // read icons through this facility. Generated ids count up from "1". Each lambda captures
        // this, so the context must not outlive the facility.
        return {[this] { return std::to_string(++last_item_id_); }, [this](const json& entry) { return resolve(entry); },
                [this](const json& icon) { return icon_arg(icon); }};
    }

    // An entry of an items list: a reference to an item that exists, or the options of a new one.
    std::expected<Item, std::string> resolve(const json& entry) {
        // An object with "rid" refers to an existing resource, and errors about it are reported
        // under "items". Anything else describes a new item.
        if (entry.is_object() && entry.contains("rid")) {
            auto item = item_ref(entry, "items");
            if (!item) return item;
            if ((*item)->kind == MenuItemKind::Menu) return std::unexpected(std::string("a Menu cannot be an item; use a Submenu"));
            return item;
        }
        auto kind = inline_kind(entry);
        if (!kind) return std::unexpected(kind.error());
        // A top-level Menu is refused both by reference and inline, so only Submenus nest.
        if (*kind == MenuItemKind::Menu) return std::unexpected(std::string("a Menu cannot be an item; use a Submenu"));
        return create(*kind, entry);
    }

    std::expected<Item, std::string> create(MenuItemKind kind, const json& options) {
        // The bounds check comes before table_->add, so an item that breaks a bound never gets a
        // resource id.
        auto item = make_menu_item(kind, options, build_context());
        if (!item) return item;
        if (auto bounded = (*item)->check_bounds(); !bounded) return std::unexpected(bounded.error());
        (*item)->rid = table_->add(*item);
        return item;
    }

    // A menu that is about to be shown: within the bounds of what a backend is asked to draw.
    std::expected<Item, std::string> showable(std::expected<Item, std::string> menu) {
        if (!menu) return menu;
        // The menu is checked again at show time, so a backend never receives a menu that has
        // grown past a bound through later changes.
        if (auto bounded = (*menu)->check_bounds(); !bounded) return std::unexpected(bounded.error());
        return menu;
    }

    // After a change inside `menu`: the error of the first of it and the shown menus that passes a bound.
    args::Read check_shown(const Item& menu) {
        // The changed menu may be nested inside a shown one, so every shown menu is rechecked as
        // well. A missing application menu or popup is a null pointer and is skipped below.
        std::vector<const MenuItemResource*> menus{menu.get(), app_menu_.get(), popup_.get()};
        for (const auto& [label, shown] : window_menus_) menus.push_back(shown.get());
        for (const MenuItemResource* each : menus)
            if (each)
                if (auto bounded = each->check_bounds(); !bounded) return bounded;
        return {};
    }

    std::expected<IconImage, std::string> icon_arg(const json& value) {
        // Same shape as item_ref, for an image resource id, with errors named "icon".
        const auto rid = args::as_unsigned(value.is_object() ? args::member(value, "rid") : value);
        if (!rid || *rid > UINT32_MAX) return args::invalid("icon", "an image resource id");
        auto image = table_->get<ImageResource>(ResourceId(*rid));
        if (!image) return std::unexpected(image.error());
        return (*image)->icon();
    }

    std::expected<Item, std::string> container(Invoke& call) {
        auto menu = item_arg(call.args());
        // A lookup error passes through unchanged. Only Menu and Submenu resources can hold items.
        if (menu && !(*menu)->is_container())
            return std::unexpected("resource id " + std::to_string((*menu)->rid) + " is a " +
                                   std::string(kind_name((*menu)->kind)) + ", not a Menu or Submenu");
        return menu;
    }

    // The items of an append, prepend or insert: one entry or a list.
    std::expected<std::vector<Item>, std::string> new_items(const Item& menu, const json& a) {
        const json& value = args::member(a, "items");
        std::vector<Item> out;
        // A single entry is treated as a list of one.
        for (const json& entry : value.is_array() ? value : json::array({value})) {
            auto item = resolve(entry);
            if (!item) return std::unexpected(item.error());
            // Refusing an item that already holds this menu keeps the tree free of cycles.
            if ((*item)->holds(menu.get())) return std::unexpected(std::string("a submenu cannot hold itself"));
            out.push_back(std::move(*item));
        }
        return out;
    }

    // Shows the menus anew in every window after a change: its own menu, else the application's.
    void refresh() {
        // Does nothing once the application has ended. The backend's result is not inspected.
        auto app = app_.lock();
        if (!app) return;
        for (const Window& window : app->windows()) {
            auto own = window_menus_.find(window.label());
            const Item& menu = own != window_menus_.end() ? own->second : app_menu_;
            // shown_ remembers which windows got a menu bar. A window with no menu is cleared once
            // with nullopt and then skipped on later refreshes.
            if (!menu && !shown_.contains(window.label())) continue;
            if (menu) shown_.insert(window.label());
            else shown_.erase(window.label());
            (void)app->backend().set_menu(window.id(), menu ? std::optional(menu->entry()) : std::nullopt, on_click());
        }
    }

    MenuClick on_click() {
        // Captures this; the backend calls it with the clicked item's id.
        return [this](const std::string& item_id) { clicked(item_id); };
    }

    void clicked(const std::string& item_id) {
        auto app = app_.lock();
        if (!app) return;
        MenuItemResource* item = nullptr;
        // Items are looked up in the window menus first, then the application menu, then the
        // popup. The first match wins.
        for (const auto& [label, menu] : window_menus_)
            if (!item) item = menu->find(item_id);
        if (!item && app_menu_) item = app_menu_->find(item_id);
        if (!item && popup_) item = popup_->find(item_id);
        if (item && item->kind == MenuItemKind::Check) {
            // Toggled before the event is emitted, so listeners see the new state.
            item->checked = !item->checked;
            // Not inside the click: the menu that was clicked may be drawn anew.
            app->post([this] { refresh(); });
        }
        // Emitted even when no held menu contains the id.
        emit_event(*app, MENU_EVENT, item_id);
        // Quit ends the application only after the event has gone out.
        if (item && item->kind == MenuItemKind::Predefined && item->predefined == PredefinedItem::Quit) app->exit(0);
    }

    template <class F>
    Answer change(Invoke& call, F&& apply) {
        // Shared by the setters. The item is resolved, then `apply` checks its kind and changes
        // it, and menus are redrawn only when that succeeded. The answer is null.
        auto item = item_arg(call.args());
        if (!item) return std::unexpected(item.error());
        if (auto ok = apply(**item); !ok) return std::unexpected(ok.error());
        refresh();
        return nullptr;
    }

    // ---- commands --------------------------------------------------------------------------------

    Answer make(Invoke& call) {
        auto kind_text = args::text(call.args(), "kind");
        if (!kind_text) return std::unexpected(kind_text.error());
        auto kind = kind_from_name(*kind_text);
        // An unknown kind name is refused with the list of accepted names.
        if (!kind) return args::invalid("kind", "one of Menu, Submenu, MenuItem, Check, Icon, Predefined");
        auto item = create(*kind, args::member(call.args(), "options"));
        if (!item) return std::unexpected(item.error());
        return json::array({(*item)->rid, (*item)->id});
    }

    // Describes File, Edit, View and Window submenus of predefined items in JSON and creates them
    // through the same path as "new". Each entry, the shared separator included, becomes its own
    // item with its own id.
    Answer create_default(Invoke&) {
        auto predefined = [](std::string_view name) { return json{{"item", name}}; };
        auto submenu = [](std::string_view text, json items) { return json{{"text", text}, {"items", std::move(items)}}; };
        const json sep = predefined("Separator");
        const json items = json::array({
            submenu("File", {predefined("CloseWindow"), sep, predefined("Quit")}),
            submenu("Edit", {predefined("Undo"), predefined("Redo"), sep, predefined("Cut"), predefined("Copy"),
                             predefined("Paste"), sep, predefined("SelectAll")}),
            submenu("View", json::array({predefined("Fullscreen")})),
            submenu("Window", {predefined("Minimize"), predefined("Maximize"), sep, predefined("CloseWindow")}),
        });
        auto menu = create(MenuItemKind::Menu, json{{"items", items}});
        if (!menu) return std::unexpected(menu.error());
        return json::array({(*menu)->rid, (*menu)->id});
    }

    Answer insert_at(Invoke& call, std::optional<size_t> at) {
        auto menu = container(call);
        if (!menu) return std::unexpected(menu.error());
        auto items = new_items(*menu, call.args());
        if (!items) return std::unexpected(items.error());
        auto& list = (*menu)->items;
        // No position means the end. A position equal to the size also appends.
        size_t position = at.value_or(list.size());
        if (position > list.size())
            return args::invalid("position", "a position from 0 to " + std::to_string(list.size()));
        // The items are inserted before the bounds check, because check_shown measures the menus
        // with the items in place.
        const auto first = list.insert(list.begin() + static_cast<ptrdiff_t>(position), items->begin(), items->end());
        if (auto bounded = check_shown(*menu); !bounded) {
            // On failure exactly the inserted range is erased again. Example: with 3 items,
            // inserting 2 at position 1 puts them at 1 and 2, and those two are removed.
            list.erase(first, first + static_cast<ptrdiff_t>(items->size()));
            return std::unexpected(bounded.error());
        }
        refresh();
        return nullptr;
    }

    Answer append(Invoke& call) { return insert_at(call, std::nullopt); }
    // Prepend is insertion at position 0.
    Answer prepend(Invoke& call) { return insert_at(call, 0); }
    Answer insert(Invoke& call) {
        // Unlike append and prepend, insert requires an explicit position.
        auto position = args::unsigned_number(call.args(), "position");
        if (!position) return std::unexpected(position.error());
        return insert_at(call, size_t(*position));
    }

    Answer remove(Invoke& call) {
        auto menu = container(call);
        if (!menu) return std::unexpected(menu.error());
        auto item = item_arg(call.args(), "item");
        if (!item) return std::unexpected(item.error());
        auto& list = (*menu)->items;
        // Matches by resource identity and removes only the first occurrence, so an item listed
        // twice stays once.
        auto it = std::find(list.begin(), list.end(), *item);
        if (it == list.end()) return std::unexpected(std::string("the item is not in this menu"));
        list.erase(it);
        refresh();
        return nullptr;
    }

    Answer remove_at(Invoke& call) {
        auto menu = container(call);
        if (!menu) return std::unexpected(menu.error());
        auto position = args::unsigned_number(call.args(), "position");
        if (!position) return std::unexpected(position.error());
        auto& list = (*menu)->items;
        // A position past the end is answered with null, not an error.
        if (*position >= list.size()) return json(nullptr);
        Item removed = list[*position];
        list.erase(list.begin() + static_cast<ptrdiff_t>(*position));
        refresh();
        // The answer is the removed item's [rid, kind].
        return reference(removed);
    }

    Answer items(Invoke& call) {
        auto menu = container(call);
        if (!menu) return std::unexpected(menu.error());
        json out = json::array();
        // Direct items only, each as [rid, kind].
        for (const Item& item : (*menu)->items) out.push_back(reference(item));
        return out;
    }

    Answer get(Invoke& call) {
        auto menu = container(call);
        if (!menu) return std::unexpected(menu.error());
        auto id = args::text(call.args(), "id");
        if (!id) return std::unexpected(id.error());
        // Searches the direct items by their text id, without descending into submenus; no match
        // answers null.
        for (const Item& item : (*menu)->items)
            if (item->id == *id) return reference(item);
        return json(nullptr);
    }

    std::expected<Window, std::string> window_arg(const AppHandle& app, Invoke& call) {
        auto label = args::optional_text(call.args(), "window");
        if (!label) return std::unexpected(label.error());
        // Defaults to the window that sent the command.
        const std::string name = label->value_or(call.window_label());
        auto window = app.find_window(name);
        // The label is quoted as JSON in the message, with invalid UTF-8 replaced.
        if (!window) return std::unexpected("window " + json(name).dump(-1, ' ', false, json::error_handler_t::replace) + " not found");
        return *window;
    }

    Answer popup(Invoke& call) {
        auto menu = showable(container(call));
        if (!menu) return std::unexpected(menu.error());
        auto app = app_.lock();
        if (!app) return std::unexpected(std::string("the application has ended"));
        auto window = window_arg(*app, call);
        if (!window) return std::unexpected(window.error());
        std::optional<PhysicalPosition> at;
        const json& position = args::member(call.args(), "at");
        if (!position.is_null()) {
            const json& x = args::member(position, "x");
            const json& y = args::member(position, "y");
            // "at" may be omitted, but if present it needs numeric x and y, which are truncated to
            // whole pixels.
            if (!x.is_number() || !y.is_number()) return args::invalid("at", "a position { x, y }");
            at = PhysicalPosition{static_cast<int32_t>(x.get<double>()), static_cast<int32_t>(y.get<double>())};
        }
        // Set before asking the backend, so clicks on the shown menu can find their items. It
        // stays set even if showing fails.
        popup_ = *menu;
        auto shown = app->backend().popup_menu(window->id(), (*menu)->entry(), at, on_click());
        if (!shown) return std::unexpected(shown.error().message());
        return nullptr;
    }

    // Answers the replaced menu's reference, or null when there was none.
    json previous(Item old) { return old ? reference(old) : json(nullptr); }

    Answer set_as_window_menu(Invoke& call) {
        auto menu = showable(container(call));
        if (!menu) return std::unexpected(menu.error());
        auto app = app_.lock();
        if (!app) return std::unexpected(std::string("the application has ended"));
        auto window = window_arg(*app, call);
        if (!window) return std::unexpected(window.error());
        // operator[] creates the slot for a window seen for the first time.
        Item& slot = window_menus_[window->label()];
        json answer = previous(std::exchange(slot, *menu));
        refresh();
        return answer;
    }

    Answer set_as_app_menu(Invoke& call) {
        auto menu = showable(container(call));
        if (!menu) return std::unexpected(menu.error());
        // Becomes the menu of every window that has none of its own.
        json answer = previous(std::exchange(app_menu_, *menu));
        refresh();
        return answer;
    }

    // Still checks that the rid names a Menu or Submenu before succeeding.
    Answer no_effect(Invoke& call) {
        auto menu = container(call);
        if (!menu) return std::unexpected(menu.error());
        return nullptr;
    }

    Answer text(Invoke& call) {
        auto item = item_arg(call.args());
        if (!item) return std::unexpected(item.error());
        if ((*item)->kind == MenuItemKind::Menu) return std::unexpected(std::string("a Menu has no text"));
        return (*item)->text;
    }

    // The text is checked before the item is looked up, so a bad text is reported first.
    Answer set_text(Invoke& call) {
        auto text = menu_text(args::member(call.args(), "text"), "text");
        if (!text) return std::unexpected(text.error());
        return change(call, [&](MenuItemResource& item) -> args::Read {
            if (item.kind == MenuItemKind::Menu) return std::unexpected(std::string("a Menu has no text"));
            item.text = std::move(*text);
            return {};
        });
    }

    Answer is_enabled(Invoke& call) {
        auto item = item_arg(call.args());
        if (!item) return std::unexpected(item.error());
        if ((*item)->kind == MenuItemKind::Menu) return std::unexpected(std::string("a Menu cannot be enabled or disabled"));
        return (*item)->enabled;
    }

    Answer set_enabled(Invoke& call) {
        auto enabled = args::boolean(call.args(), "enabled");
        if (!enabled) return std::unexpected(enabled.error());
        return change(call, [&](MenuItemResource& item) -> args::Read {
            if (item.kind == MenuItemKind::Menu) return std::unexpected(std::string("a Menu cannot be enabled or disabled"));
            item.enabled = *enabled;
            return {};
        });
    }

    Answer set_accelerator(Invoke& call) {
        // A null or absent accelerator clears it. Otherwise the text must parse before any item is
        // touched.
        auto text = args::optional_text(call.args(), "accelerator");
        if (!text) return std::unexpected(text.error());
        std::optional<Accelerator> accelerator;
        if (*text) {
            auto parsed = parse_accelerator(**text);
            if (!parsed) return std::unexpected(parsed.error());
            accelerator = std::move(*parsed);
        }
        return change(call, [&](MenuItemResource& item) -> args::Read {
            // Only plain, check and icon items carry accelerators.
            if (item.kind != MenuItemKind::Normal && item.kind != MenuItemKind::Check && item.kind != MenuItemKind::Icon)
                return std::unexpected("a " + std::string(kind_name(item.kind)) + " has no accelerator");
            item.accelerator = accelerator;
            return {};
        });
    }

    Answer is_checked(Invoke& call) {
        auto item = item_arg(call.args());
        if (!item) return std::unexpected(item.error());
        if ((*item)->kind != MenuItemKind::Check) return std::unexpected(std::string("only a Check item is checked"));
        return (*item)->checked;
    }

    Answer set_checked(Invoke& call) {
        auto checked = args::boolean(call.args(), "checked");
        if (!checked) return std::unexpected(checked.error());
        // Only a Check item can be checked.
        return change(call, [&](MenuItemResource& item) -> args::Read {
            if (item.kind != MenuItemKind::Check) return std::unexpected(std::string("only a Check item is checked"));
            item.checked = *checked;
            return {};
        });
    }

    Answer set_icon(Invoke& call) {
        std::optional<IconImage> icon;
        // A null icon clears the item's icon.
        if (!args::member(call.args(), "icon").is_null()) {
            auto read = icon_arg(args::member(call.args(), "icon"));
            if (!read) return std::unexpected(read.error());
            icon = std::move(*read);
        }
        return change(call, [&](MenuItemResource& item) -> args::Read {
            if (item.kind != MenuItemKind::Icon) return std::unexpected(std::string("only an Icon item has an icon"));
            item.icon = icon;
            return {};
        });
    }

    // Set by initialize and owned elsewhere.
    ResourceTable* table_ = nullptr;
    WeakAppHandle app_;  // the application owns this facility
    // Keyed by window label. A window listed here shows its own menu instead of app_menu_.
    std::map<std::string, Item, std::less<>> window_menus_;
    Item app_menu_;
    Item popup_;                        // the last menu shown as a context menu
    std::set<std::string, std::less<>> shown_;  // windows that show a menu bar
    // Only ever incremented, so generated item ids do not repeat for the life of the facility.
    uint64_t last_item_id_ = 0;
};

// Both "nsapp" commands map to no_effect.
const std::map<std::string, MenuFacility::Command, std::less<>> MenuFacility::COMMANDS{
    {"new", &MenuFacility::make},
    {"create_default", &MenuFacility::create_default},
    {"append", &MenuFacility::append},
    {"prepend", &MenuFacility::prepend},
    {"insert", &MenuFacility::insert},
    {"remove", &MenuFacility::remove},
    {"remove_at", &MenuFacility::remove_at},
    {"items", &MenuFacility::items},
    {"get", &MenuFacility::get},
    {"popup", &MenuFacility::popup},
    {"set_as_window_menu", &MenuFacility::set_as_window_menu},
    {"set_as_app_menu", &MenuFacility::set_as_app_menu},
    {"set_as_windows_menu_for_nsapp", &MenuFacility::no_effect},
    {"set_as_help_menu_for_nsapp", &MenuFacility::no_effect},
    {"text", &MenuFacility::text},
    {"set_text", &MenuFacility::set_text},
    {"is_enabled", &MenuFacility::is_enabled},
    {"set_enabled", &MenuFacility::set_enabled},
    {"set_accelerator", &MenuFacility::set_accelerator},
    {"is_checked", &MenuFacility::is_checked},
    {"set_checked", &MenuFacility::set_checked},
    {"set_icon", &MenuFacility::set_icon},
};

}  // namespace

// Creates the facility; it needs initialize before handling commands.
std::unique_ptr<Plugin> make_menu_facility() { return std::make_unique<MenuFacility>(); }

}  // namespace kavet::framework
