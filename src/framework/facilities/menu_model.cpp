/*
 * Turns a page's JSON options into trees of MenuItemResource objects and checks them. Fixed tables
 * map kind names, predefined item names and key names. parse_accelerator splits a text such as
 * "Ctrl+Shift+N" into modifier flags and an X key name. make_menu_item checks each member the kind
 * allows. For menus and submenus it fills items through the context's resolve callback, which may
 * return items already held elsewhere, so trees can share nodes. The destructor, holds and
 * check_bounds walk the tree with explicit stacks rather than recursion, and check_bounds caches
 * each node's size so a shared node is walked only once.
 */
#include "framework/facilities/menu_model.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "framework/facilities/args.hpp"
#include "support/utf8.hpp"

namespace kavet::framework {

namespace {

using nlohmann::json;

// kind_name and kind_from_name both search this table in order; MenuItemKind::Normal is spelled
// "MenuItem" in the page API.
constexpr std::array<std::pair<std::string_view, MenuItemKind>, 6> KINDS{{
    {"Menu", MenuItemKind::Menu},
    {"Submenu", MenuItemKind::Submenu},
    {"MenuItem", MenuItemKind::Normal},
    {"Check", MenuItemKind::Check},
    {"Icon", MenuItemKind::Icon},
    {"Predefined", MenuItemKind::Predefined},
}};

// One predefined item: the page's name for it, its enum value, and the text make_menu_item gives
// it before any "text" option; the separator's text is empty.
struct Predefined {
    std::string_view name;
    PredefinedItem item;
    std::string_view text;
};
// predefined_from_name lists the names in this order in its error text.
constexpr std::array<Predefined, 12> PREDEFINED{{
    {"Separator", PredefinedItem::Separator, ""},
    {"Copy", PredefinedItem::Copy, "Copy"},
    {"Cut", PredefinedItem::Cut, "Cut"},
    {"Paste", PredefinedItem::Paste, "Paste"},
    {"SelectAll", PredefinedItem::SelectAll, "Select All"},
    {"Undo", PredefinedItem::Undo, "Undo"},
    {"Redo", PredefinedItem::Redo, "Redo"},
    {"Minimize", PredefinedItem::Minimize, "Minimize"},
    {"Maximize", PredefinedItem::Maximize, "Maximize"},
    {"Fullscreen", PredefinedItem::Fullscreen, "Toggle Full Screen"},
    {"CloseWindow", PredefinedItem::CloseWindow, "Close Window"},
    {"Quit", PredefinedItem::Quit, "Quit"},
}};

// Single-character keys by their X key names.
constexpr std::array<std::pair<char, std::string_view>, 11> PUNCTUATION{{
    {',', "comma"}, {'.', "period"}, {'-', "minus"}, {'=', "equal"}, {'/', "slash"}, {';', "semicolon"},
    {'\'', "apostrophe"}, {'[', "bracketleft"}, {']', "bracketright"}, {'\\', "backslash"}, {'`', "grave"},
}};
// Lower-case names that key_name accepts for tokens longer than one character, mapped to X key
// names; several aliases map to one key ("enter" and "return" both give "Return").
constexpr std::array<std::pair<std::string_view, std::string_view>, 19> NAMED_KEYS{{
    {"enter", "Return"}, {"return", "Return"}, {"esc", "Escape"}, {"escape", "Escape"}, {"space", "space"},
    {"tab", "Tab"}, {"backspace", "BackSpace"}, {"delete", "Delete"}, {"del", "Delete"}, {"insert", "Insert"},
    {"home", "Home"}, {"end", "End"}, {"pageup", "Page_Up"}, {"pagedown", "Page_Down"}, {"up", "Up"},
    {"down", "Down"}, {"left", "Left"}, {"right", "Right"}, {"plus", "plus"},
}};

// ASCII lower-casing through unsigned char, so bytes above 127 never reach std::tolower as
// negative values; it lets modifiers and key names match in any case.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Maps the key token to its X key name. A single letter or digit becomes its lower-case self ("N"
// gives "n"), and a single punctuation mark gets its name from PUNCTUATION. A longer token must be
// a NAMED_KEYS entry or a function key F1 to F24. Anything else gives nullopt.
std::optional<std::string> key_name(std::string_view token) {
    if (token.size() == 1) {
        const char c = token[0];
        if (std::isalnum(static_cast<unsigned char>(c))) return std::string(1, char(std::tolower(c)));
        for (const auto& [ch, name] : PUNCTUATION)
            if (ch == c) return std::string(name);
        return std::nullopt;
    }
    const std::string low = lower(token);
    for (const auto& [name, key] : NAMED_KEYS)
        if (name == low) return std::string(key);
    // A function key is "f" followed by one or two digits, so "F12" gives "F12" while "F0", "F25"
    // and "F123" fail; the length check keeps stoi to at most two digits.
    if (low.size() >= 2 && low.size() <= 3 && low[0] == 'f' &&
        std::all_of(low.begin() + 1, low.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
        const int n = std::stoi(low.substr(1));
        if (n >= 1 && n <= 24) return "F" + std::to_string(n);
    }
    return std::nullopt;
}

}  // namespace

// A kind value missing from KINDS falls back to "MenuItem".
std::string_view kind_name(MenuItemKind kind) {
    for (const auto& [name, k] : KINDS)
        if (k == kind) return name;
    return "MenuItem";
}

std::optional<MenuItemKind> kind_from_name(std::string_view name) {
    for (const auto& [n, k] : KINDS)
        if (n == name) return k;
    return std::nullopt;
}

// On failure the error quotes the name as a JSON string, with invalid UTF-8 replaced so that dump
// does not throw, and lists every known name joined by ", ".
std::expected<PredefinedItem, std::string> predefined_from_name(std::string_view name) {
    for (const auto& p : PREDEFINED)
        if (p.name == name) return p.item;
    std::string known;
    for (const auto& p : PREDEFINED) known += (known.empty() ? "" : ", ") + std::string(p.name);
    return std::unexpected("unknown predefined menu item " + json(std::string(name)).dump(-1, ' ', false, json::error_handler_t::replace) +
                           "; known are " + known);
}

// Splits the text at "+": every token but the last must be a modifier, matched in any case with
// aliases folded into four flags, and the last is the key. "Ctrl+Shift+N" gives control and shift
// with key "n"; a repeated modifier just sets its flag again.
std::expected<Accelerator, std::string> parse_accelerator(std::string_view text) {
    const auto fail = [&](std::string_view why) {
        return std::unexpected("invalid accelerator " + json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace) +
                               ": " + std::string(why));
    };
    std::vector<std::string_view> tokens;
    size_t start = 0;
    // The <= lets a text that ends in "+" yield a final empty token, so "Ctrl+" and "" fail below
    // as naming no key. For "Ctrl++", the "+" at 4 ends "Ctrl"; at start 5 the "+" is the last
    // character, so it becomes the key token "+".
    while (start <= text.size()) {
        size_t plus = text.find('+', start);
        // "Ctrl++": a "+" right after a separator is the key itself.
        if (plus == start && plus + 1 == text.size()) plus = std::string_view::npos;
        if (plus == std::string_view::npos) plus = text.size();
        tokens.push_back(text.substr(start, plus - start));
        start = plus + 1;
    }
    if (tokens.empty() || tokens.back().empty()) return fail("it names no key");
    Accelerator accelerator;
    // An empty token between separators, as in "Ctrl++N", fails here as an unknown modifier.
    for (size_t i = 0; i + 1 < tokens.size(); ++i) {
        const std::string modifier = lower(tokens[i]);
        if (modifier == "cmdorctrl" || modifier == "commandorcontrol" || modifier == "ctrl" || modifier == "control")
            accelerator.control = true;
        else if (modifier == "shift") accelerator.shift = true;
        else if (modifier == "alt" || modifier == "option") accelerator.alt = true;
        else if (modifier == "super" || modifier == "cmd" || modifier == "command" || modifier == "meta")
            accelerator.super = true;
        else return fail("unknown modifier " + json(std::string(tokens[i])).dump(-1, ' ', false, json::error_handler_t::replace));
    }
    // A key of "+" is looked up as "plus" in NAMED_KEYS, because PUNCTUATION has no "+".
    const std::string_view key = tokens.back() == "+" ? "plus" : tokens.back();
    auto name = key_name(key);
    if (!name) return fail("unknown key " + json(std::string(key)).dump(-1, ' ', false, json::error_handler_t::replace));
    accelerator.key = std::move(*name);
    return accelerator;
}

// Accepts only a JSON string that is valid UTF-8 and holds no NUL byte, and returns a copy of it;
// `name` is the argument name given in the error.
std::expected<std::string, std::string> menu_text(const json& value, std::string_view name) {
    if (!value.is_string()) return args::invalid(name, "a string");
    const auto& text = value.get_ref<const std::string&>();
    if (!support::is_valid_utf8(text)) return args::invalid(name, "a text in valid UTF-8");
    if (text.find('\0') != std::string::npos) return args::invalid(name, "a text without NUL characters");
    return text;
}

// Builds the value tree recursively: the MenuItemState part of this item is sliced into the entry,
// then each child's entry follows in order, so a child held twice appears twice.
MenuEntry MenuItemResource::entry() const {
    MenuEntry out{static_cast<const MenuItemState&>(*this), {}};
    out.items.reserve(items.size());
    for (const auto& item : items) out.items.push_back(item->entry());
    return out;
}

// Recursive pre-order search by id that returns the first match, so with duplicate ids the one
// reached first wins.
MenuItemResource* MenuItemResource::find(std::string_view item_id) {
    if (id == item_id) return this;
    for (const auto& item : items)
        if (auto* found = item->find(item_id)) return found;
    return nullptr;
}

// Moves the children onto a local stack. Each child that only the stack still owns has its own
// children moved onto the stack before it is released. When that child is destroyed its items are
// already empty, so destructors never nest. Children shared elsewhere keep their items and lose
// only this hold.
MenuItemResource::~MenuItemResource() {
    std::vector<std::shared_ptr<MenuItemResource>> pending = std::move(items);
    while (!pending.empty()) {
        std::shared_ptr<MenuItemResource> item = std::move(pending.back());
        pending.pop_back();
        // A use count of 1 means this local pointer is the last owner, so the item dies at the end
        // of this pass and its children must be moved out first.
        if (item.use_count() == 1)
            for (auto& inner : item->items) pending.push_back(std::move(inner));
    }
}

// Iterative depth-first search with a seen set, so an item reached through several parents is
// visited once.
bool MenuItemResource::holds(const MenuItemResource* other) const {
    std::unordered_set<const MenuItemResource*> seen{this};
    std::vector<const MenuItemResource*> pending{this};
    while (!pending.empty()) {
        const MenuItemResource* item = pending.back();
        pending.pop_back();
        if (item == other) return true;
        for (const auto& inner : item->items)
            if (seen.insert(inner.get()).second) pending.push_back(inner.get());
    }
    return false;
}

// Post-order walk over an explicit path stack. A frame's children are visited one at a time, and
// once all of them are measured the frame's size is folded from theirs. Entries count the item
// itself plus each child's entries, a shared child once per parent. Depth is one more than the
// deepest child. For example, a menu with two leaf items gives entries 3 and depth 2.
std::expected<void, std::string> MenuItemResource::check_bounds() const {
    struct Size {
        size_t entries;
        size_t depth;
    };
    struct Frame {
        const MenuItemResource* item;
        size_t next;
    };
    const auto too_deep = [] {
        return std::unexpected("the menu is nested more than " + std::to_string(MAX_MENU_DEPTH) + " levels deep");
    };
    // Depth first, each item's size kept once it is known: shared items are counted, not walked, again.
    std::unordered_map<const MenuItemResource*, Size> known;
    std::vector<Frame> path{{this, 0}};
    while (!path.empty()) {
        // The path length is the current nesting. Checking it before going deeper also stops a
        // cycle, which keeps pushing frames until it fails here.
        if (path.size() > MAX_MENU_DEPTH) return too_deep();
        Frame& frame = path.back();
        if (frame.next < frame.item->items.size()) {
            const MenuItemResource* inner = frame.item->items[frame.next++].get();
            // A child measured already is not walked again; its cached size is added when the
            // parent is folded.
            if (!known.contains(inner)) path.push_back({inner, 0});
            continue;
        }
        Size size{1, 1};
        for (const auto& inner : frame.item->items) {
            // at() finds every child, because each one was either measured when its frame was
            // popped or was already in known.
            const Size& of = known.at(inner.get());
            // Saturating at MAX_MENU_ENTRIES + 1 keeps the sum from overflowing when a shared item
            // is counted many times, while still failing the bound below.
            size.entries = std::min(size.entries + of.entries, MAX_MENU_ENTRIES + 1);
            size.depth = std::max(size.depth, of.depth + 1);
        }
        if (size.depth > MAX_MENU_DEPTH) return too_deep();
        if (size.entries > MAX_MENU_ENTRIES)
            return std::unexpected("the menu would hold more than " + std::to_string(MAX_MENU_ENTRIES) +
                                   " entries (an item held twice counts twice)");
        // Cached so that later parents of the same item reuse the size.
        known.emplace(frame.item, size);
        path.pop_back();
    }
    return {};
}

// An explicit "kind" must be a name from KINDS. Without one, the first member present among items,
// item, checked and icon decides, in that order: options holding both "items" and "checked" count
// as a Submenu. Options with none of these give Normal.
std::expected<MenuItemKind, std::string> inline_kind(const json& options) {
    if (!options.is_object()) return args::invalid("items", "menu items: { rid, kind } or item options");
    if (options.contains("kind")) {
        const json& kind = options["kind"];
        auto found = kind.is_string() ? kind_from_name(kind.get<std::string>()) : std::nullopt;
        if (!found) return args::invalid("kind", "one of Menu, Submenu, MenuItem, Check, Icon, Predefined");
        return *found;
    }
    if (options.contains("items")) return MenuItemKind::Submenu;
    if (options.contains("item")) return MenuItemKind::Predefined;
    if (options.contains("checked")) return MenuItemKind::Check;
    if (options.contains("icon")) return MenuItemKind::Icon;
    return MenuItemKind::Normal;
}

std::expected<std::shared_ptr<MenuItemResource>, std::string> make_menu_item(MenuItemKind kind, const json& options,
                                                                             const MenuBuildContext& context) {
    // Null options act as an empty object for the lookups below. The id comes from the options
    // when given, else from context.make_id.
    if (!options.is_null() && !options.is_object()) return args::invalid("options", "an object");
    auto item = std::make_shared<MenuItemResource>();
    item->kind = kind;
    auto id = args::optional_text(options, "id");
    if (!id) return std::unexpected(id.error());
    item->id = *id ? std::move(**id) : context.make_id();

    // A predefined item first takes its table text; a "text" option below overrides it.
    if (kind == MenuItemKind::Predefined) {
        const json& which = args::member(options, "item");
        if (!which.is_string()) return args::invalid("item", "the name of a predefined item, such as \"Separator\"");
        auto predefined = predefined_from_name(which.get<std::string>());
        if (!predefined) return std::unexpected(predefined.error());
        item->predefined = *predefined;
        for (const auto& p : PREDEFINED)
            if (p.item == *predefined) item->text = p.text;
    }
    // Menus take no text and no enabled state, and such members are ignored rather than rejected.
    if (kind != MenuItemKind::Menu && !args::member(options, "text").is_null()) {
        auto text = menu_text(args::member(options, "text"), "text");
        if (!text) return std::unexpected(text.error());
        item->text = std::move(*text);
    }
    // Enabled defaults to true; checked, read only for Check items, defaults to false.
    if (kind != MenuItemKind::Menu) {
        auto enabled = args::optional_boolean(options, "enabled");
        if (!enabled) return std::unexpected(enabled.error());
        item->enabled = enabled->value_or(true);
    }
    if (kind == MenuItemKind::Check) {
        auto checked = args::optional_boolean(options, "checked");
        if (!checked) return std::unexpected(checked.error());
        item->checked = checked->value_or(false);
    }
    // Only these three kinds read an accelerator; on submenus and predefined items it is ignored.
    if (kind == MenuItemKind::Normal || kind == MenuItemKind::Check || kind == MenuItemKind::Icon) {
        auto accelerator = args::optional_text(options, "accelerator");
        if (!accelerator) return std::unexpected(accelerator.error());
        if (*accelerator) {
            auto parsed = parse_accelerator(**accelerator);
            if (!parsed) return std::unexpected(parsed.error());
            item->accelerator = std::move(*parsed);
        }
    }
    if (kind == MenuItemKind::Icon && !args::member(options, "icon").is_null()) {
        auto icon = context.icon(args::member(options, "icon"));
        if (!icon) return std::unexpected(icon.error());
        item->icon = std::move(*icon);
    }
    // The entries are resolved through the context in order; the first failure aborts the whole
    // item, and the partly built item is dropped. No bounds are checked here.
    if (item->is_container() && !args::member(options, "items").is_null()) {
        const json& list = args::member(options, "items");
        if (!list.is_array()) return args::invalid("items", "an array of menu items");
        for (const json& entry : list) {
            auto child = context.resolve(entry);
            if (!child) return std::unexpected(child.error());
            item->items.push_back(std::move(*child));
        }
    }
    return item;
}

}  // namespace kavet::framework
