// The menu facility's objects: menus, submenus and items (normal, check, icon, predefined) as resources
// of the resource table, with the options pages create them from, accelerator texts, and the value
// tree (MenuEntry) that a backend draws. Main thread only.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/facilities/resources.hpp"
#include "framework/menu_spec.hpp"

namespace kavet::framework {

// The most that one menu may expand to as a backend draws it: its entries (an item that the tree holds
// twice counts twice) and the levels of its nesting, the menu itself included.
inline constexpr size_t MAX_MENU_ENTRIES = 4096;
inline constexpr size_t MAX_MENU_DEPTH = 32;

class MenuItemResource : public Resource, public MenuItemState {
public:
    static constexpr const char* KIND_TEXT = "a menu or menu item";

    std::vector<std::shared_ptr<MenuItemResource>> items;  // Menu and Submenu
    ResourceId rid = 0;                                    // the id it was last handed out under

    MenuItemResource() = default;
    MenuItemResource(const MenuItemResource&) = delete;
    MenuItemResource& operator=(const MenuItemResource&) = delete;
    // Frees the items that only this one holds without recursion, however deep they are nested.
    ~MenuItemResource() override;

    bool is_container() const { return kind == MenuItemKind::Menu || kind == MenuItemKind::Submenu; }
    MenuEntry entry() const;
    // This item or one inside it with the id; null when none. For a menu within the bounds below.
    MenuItemResource* find(std::string_view item_id);
    // True when `other` is this item or one inside it (each item looked at once, without recursion).
    bool holds(const MenuItemResource* other) const;
    // Whether this menu expands to at most MAX_MENU_ENTRIES entries nested at most MAX_MENU_DEPTH
    // levels; the error names the bound it passes. Each item is looked at once, without recursion.
    std::expected<void, std::string> check_bounds() const;
};

// "Menu", "Submenu", "MenuItem", "Check", "Icon", "Predefined": the page API's kind names.
std::string_view kind_name(MenuItemKind kind);
std::optional<MenuItemKind> kind_from_name(std::string_view name);

// "CmdOrCtrl+Shift+N", "Alt+F4", "Ctrl+,"; the error says what is wrong with the text.
std::expected<Accelerator, std::string> parse_accelerator(std::string_view text);

// A menu text: valid UTF-8 without NUL characters.
std::expected<std::string, std::string> menu_text(const nlohmann::json& value, std::string_view name);

// Everything a page gives when it makes an item: { id, text, enabled, checked, accelerator, icon,
// item, items } as the kind allows. `make_id` gives an id when the page gives none; `resolve` turns
// an item reference or inline options inside `items` into an item; `icon` reads an icon argument.
struct MenuBuildContext {
    std::function<std::string()> make_id;
    std::function<std::expected<std::shared_ptr<MenuItemResource>, std::string>(const nlohmann::json&)> resolve;
    std::function<std::expected<IconImage, std::string>(const nlohmann::json&)> icon;
};
std::expected<std::shared_ptr<MenuItemResource>, std::string> make_menu_item(MenuItemKind kind,
                                                                             const nlohmann::json& options,
                                                                             const MenuBuildContext& context);
// The kind of inline options in an items list: their "kind", else guessed from their members.
std::expected<MenuItemKind, std::string> inline_kind(const nlohmann::json& options);
// The text of a predefined item when the page gives none.
std::expected<PredefinedItem, std::string> predefined_from_name(std::string_view name);

}  // namespace kavet::framework
