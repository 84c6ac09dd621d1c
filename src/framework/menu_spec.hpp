// A menu as a backend draws it: a value tree handed over whole whenever a shown menu changes, with the
// callback that a click on one of its items calls with the item's id (on the main thread).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/context.hpp"

namespace kavet::framework {

enum class MenuItemKind { Menu, Submenu, Normal, Check, Icon, Predefined };

// Items whose action the backend carries out itself; Quit is reported through the click callback.
enum class PredefinedItem {
    Separator, Copy, Cut, Paste, SelectAll, Undo, Redo, Minimize, Maximize, Fullscreen, CloseWindow, Quit
};

// "CmdOrCtrl+Shift+N" read: modifiers and one key, the key named as the X key names go ("n", "F5",
// "Return", "Delete").
struct Accelerator {
    bool control = false;
    bool shift = false;
    bool alt = false;
    bool super = false;
    std::string key;
    friend bool operator==(const Accelerator&, const Accelerator&) = default;
};

// What one menu or item shows, without what it holds.
struct MenuItemState {
    MenuItemKind kind = MenuItemKind::Normal;
    std::string id;
    std::string text;
    bool enabled = true;
    bool checked = false;
    std::optional<Accelerator> accelerator;
    std::optional<IconImage> icon;
    PredefinedItem predefined = PredefinedItem::Separator;
};

struct MenuEntry : MenuItemState {
    std::vector<MenuEntry> items;  // Menu and Submenu
};

using MenuClick = std::function<void(const std::string& item_id)>;

}  // namespace kavet::framework
