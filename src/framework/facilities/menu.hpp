// The "menu" facility: pages build menus from resources of the menu model (menu_model.hpp) and show
// them as a window's menu bar, as every window's menu bar, or as a context menu. A click on an item
// is emitted as the event MENU_EVENT with the item's id as its payload (a check item has toggled
// first; the Quit item ends the application). Commands, each with the menu's { rid, kind }:
// new { kind, options } and create_default {} (answer [rid, id]), append/prepend { items },
// insert { items, position }, remove { item }, remove_at { position }, items, get { id }, popup
// { at, window }, set_as_window_menu { window }, set_as_app_menu, text, set_text, is_enabled,
// set_enabled, set_accelerator, is_checked, set_checked, set_icon; the two "nsapp" commands of
// another desktop platform succeed without effect.
#pragma once

#include <memory>
#include <string_view>

#include "framework/plugin.hpp"

namespace kavet::framework {

inline constexpr std::string_view MENU_FACILITY = "menu";
inline constexpr std::string_view MENU_EVENT = "kavet://menu";

std::unique_ptr<Plugin> make_menu_facility();

}  // namespace kavet::framework
