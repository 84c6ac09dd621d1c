/*
 * Tests the menu facility through a FakeApp: parsing accelerator text, making items of each kind
 * with their options, reading and changing them, filling menus from item references or inline
 * options, and showing menus as a window menu, app menu or popup. Items are resources: new answers
 * [rid, id], and later commands name an item by rid, often with its kind as ref() builds it. A
 * shown menu is read back from the fake backend's window, and clicks made there reach the page as
 * scripts. Bounds on entry count and nesting depth are tested when a menu is made, grown or shown,
 * and one test frees a very deep chain of items directly.
 */
#include <gtest/gtest.h>

#include "framework/facilities/menu.hpp"
#include "framework/facilities/menu_model.hpp"
#include "framework/fake/facility_calls.hpp"
#include "framework/page_callback.hpp"

namespace kavet::framework {
namespace {

using fake::call_facility;
using fake::FakeApp;
using nlohmann::json;

// Modifiers joined by + before one key. CmdOrCtrl sets the same flag as Ctrl, letters become lower
// case, Enter becomes Return, and punctuation gets a name, so in "Ctrl++" the last + is the key,
// "plus". Refused: no key, an unknown modifier, F25, two letters, a non-ASCII letter.
TEST(Accelerator, TextsReadAsModifiersAndOneKey) {
    struct Case {
        const char* text;
        std::optional<Accelerator> expected;
    } cases[] = {
        {"CmdOrCtrl+Q", Accelerator{true, false, false, false, "q"}},
        {"Ctrl+Shift+N", Accelerator{true, true, false, false, "n"}},
        {"alt+F4", Accelerator{false, false, true, false, "F4"}},
        {"Super+Enter", Accelerator{false, false, false, true, "Return"}},
        {"Ctrl+,", Accelerator{true, false, false, false, "comma"}},
        {"Ctrl++", Accelerator{true, false, false, false, "plus"}},
        {"Delete", Accelerator{false, false, false, false, "Delete"}},
        {"Ctrl+", std::nullopt},
        {"", std::nullopt},
        {"Hyper+A", std::nullopt},
        {"Ctrl+F25", std::nullopt},
        {"Ctrl+AB", std::nullopt},
        {"Ctrl+é", std::nullopt},
    };
    for (const auto& c : cases) {
        auto parsed = parse_accelerator(c.text);
        if (c.expected) {
            // ASSERT so a failed parse stops before *parsed is compared.
            ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
            EXPECT_EQ(*parsed, *c.expected) << c.text;
        } else {
            ASSERT_FALSE(parsed) << c.text;
            EXPECT_NE(parsed.error().find("invalid accelerator"), std::string::npos);
        }
    }
}

class MenuFacility : public testing::Test {
protected:
    // window defaults to "main", the window FakeApp's tests read back through bar().
    fake::CallAnswer call(std::string command, json args, std::string window = "main") {
        return call_facility(app, "menu", std::move(command), std::move(args), std::move(window));
    }
    // Makes an item; [rid, id].
    json make(std::string kind, json options = json::object()) {
        auto answer = call("new", {{"kind", kind}, {"options", options}});
        EXPECT_TRUE(answer.ok) << kind << ": " << answer.value;
        return answer.value;
    }
    // The {rid, kind} object that getters, item lists and remove take.
    static json ref(const json& made, const char* kind) { return {{"rid", made[0]}, {"kind", kind}}; }
    std::optional<MenuEntry> bar(const std::string& window = "main") {
        // Runs an empty task through on_main before reading the backend's menu for that window.
        app.on_main([] {});
        return app.backend().window(window)->menu;
    }

    FakeApp app{fake::test_context()};
};

TEST_F(MenuFacility, ItemKindsTheirOptionsAndSetters) {
    // An id given in options is kept, as item[1] shows; without one an id is generated. The Icon
    // item takes the resource id of a 1 x 1 image made through the image facility.
    const json item = make("MenuItem", {{"id", "open"}, {"text", "&Open"}, {"accelerator", "Ctrl+O"}});
    const json check = make("Check", {{"text", "Wrap"}, {"checked", true}});
    auto image = call_facility(app, "image", "new", {{"rgba", json::array({1, 2, 3, 4})}, {"width", 1}, {"height", 1}});
    const json icon = make("Icon", {{"text", "Logo"}, {"icon", image.value}});
    const json separator = make("Predefined", {{"item", "Separator"}});
    const json submenu = make("Submenu", {{"text", "File"}, {"items", {ref(item, "MenuItem"), ref(check, "Check")}}});
    EXPECT_EQ(item[1], "open");
    EXPECT_NE(check[1], item[1]) << "an id is made when none is given";

    // Text is kept as given, & included, and accepts non-ASCII UTF-8.
    EXPECT_EQ(call("text", ref(item, "MenuItem")).value, "&Open");
    EXPECT_TRUE(call("set_text", {{"rid", item[0]}, {"text", "Öffnen"}}).ok);
    EXPECT_EQ(call("text", ref(item, "MenuItem")).value, "Öffnen");
    EXPECT_EQ(call("is_enabled", ref(item, "MenuItem")).value, true);
    EXPECT_TRUE(call("set_enabled", {{"rid", item[0]}, {"enabled", false}}).ok);
    EXPECT_EQ(call("is_enabled", ref(item, "MenuItem")).value, false);
    EXPECT_EQ(call("is_checked", ref(check, "Check")).value, true);
    EXPECT_TRUE(call("set_checked", {{"rid", check[0]}, {"checked", false}}).ok);
    EXPECT_EQ(call("is_checked", ref(check, "Check")).value, false);
    EXPECT_TRUE(call("set_accelerator", {{"rid", check[0]}, {"accelerator", "Alt+W"}}).ok);
    // null clears an accelerator or icon; a malformed value is refused in the rows below.
    EXPECT_TRUE(call("set_accelerator", {{"rid", check[0]}, {"accelerator", nullptr}}).ok) << "null removes it";
    EXPECT_TRUE(call("set_icon", {{"rid", icon[0]}, {"icon", nullptr}}).ok);

    // What does not apply to a kind is refused.
    const json menu = make("Menu");
    // Each row must fail with a message holding the phrase. Check and Icon commands refuse other
    // kinds, a Separator takes no accelerator, a Menu has no text, and text must be a UTF-8
    // string; the 10-byte length keeps the NUL that a C string would end at. The submenu holds 2
    // items, so positions 0 to 2 are allowed and 9 is refused.
    struct Case {
        const char* command;
        json args;
        const char* error;
    } refused[] = {
        {"is_checked", ref(item, "MenuItem"), "only a Check item"},
        {"set_checked", {{"rid", item[0]}, {"checked", true}}, "only a Check item"},
        {"set_icon", {{"rid", item[0]}, {"icon", image.value}}, "only an Icon item"},
        {"set_accelerator", {{"rid", separator[0]}, {"accelerator", "A"}}, "has no accelerator"},
        {"set_accelerator", {{"rid", item[0]}, {"accelerator", "Ctrl+Nope"}}, "invalid accelerator"},
        {"text", ref(menu, "Menu"), "a Menu has no text"},
        {"set_text", {{"rid", item[0]}, {"text", 5}}, "invalid argument `text`"},
        {"set_text", {{"rid", item[0]}, {"text", std::string("bad \xff\xfe utf-8")}}, "valid UTF-8"},
        {"set_text", {{"rid", item[0]}, {"text", std::string("nul\0inside", 10)}}, "without NUL"},
        {"append", {{"rid", item[0]}, {"items", ref(check, "Check")}}, "not a Menu or Submenu"},
        {"append", {{"rid", submenu[0]}, {"items", ref(submenu, "Submenu")}}, "cannot hold itself"},
        {"append", {{"rid", submenu[0]}, {"items", ref(menu, "Menu")}}, "use a Submenu"},
        {"insert", {{"rid", submenu[0]}, {"items", ref(icon, "Icon")}, {"position", 9}}, "a position from 0 to 2"},
        {"new", {{"kind", "Button"}, {"options", json::object()}}, "invalid argument `kind`"},
        {"new", {{"kind", "Predefined"}, {"options", {{"item", "Services"}}}}, "unknown predefined menu item"},
        {"new", {{"kind", "MenuItem"}, {"options", {{"text", std::string("\xc3")}}}}, "valid UTF-8"},
        {"set_icon", {{"rid", icon[0]}, {"icon", item[0]}}, "is not an image"},
    };
    for (const auto& c : refused) {
        auto answer = call(c.command, c.args);
        // replace keeps dump from throwing on the rows that hold invalid UTF-8.
        ASSERT_FALSE(answer.ok) << c.command << " " << c.args.dump(-1, ' ', false, json::error_handler_t::replace);
        EXPECT_NE(answer.value.get<std::string>().find(c.error), std::string::npos) << answer.value;
    }
}

TEST_F(MenuFacility, ItemsOfAMenuAreListedInsertedAndRemoved) {
    const json menu = make("Menu");
    const json a = make("MenuItem", {{"id", "a"}, {"text", "A"}});
    const json b = make("MenuItem", {{"id", "b"}, {"text", "B"}});
    ASSERT_TRUE(call("append", {{"rid", menu[0]}, {"items", {ref(a, "MenuItem")}}}).ok);
    // prepend puts b before a; inserting an inline options object at 1 makes a new item, listed as
    // a Check because it has checked.
    ASSERT_TRUE(call("prepend", {{"rid", menu[0]}, {"items", ref(b, "MenuItem")}}).ok);
    // Inline options make new items.
    ASSERT_TRUE(call("insert", {{"rid", menu[0]}, {"items", {{{"id", "c"}, {"text", "C"}, {"checked", true}}}},
                                {"position", 1}}).ok);
    // items answers [rid, kind] pairs in menu order: b, the new item, a.
    auto items = call("items", ref(menu, "Menu")).value;
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0], json::array({b[0], "MenuItem"}));
    EXPECT_EQ(items[1][1], "Check");
    EXPECT_EQ(items[2], json::array({a[0], "MenuItem"}));
    // get finds an item by its id and answers null for an id no item has.
    EXPECT_EQ(call("get", {{"rid", menu[0]}, {"id", "c"}}).value, items[1]);
    EXPECT_EQ(call("get", {{"rid", menu[0]}, {"id", "zz"}}).value, nullptr);

    EXPECT_TRUE(call("remove", {{"rid", menu[0]}, {"item", ref(b, "MenuItem")}}).ok);
    EXPECT_FALSE(call("remove", {{"rid", menu[0]}, {"item", ref(b, "MenuItem")}}).ok) << "no longer there";
    // remove_at answers the removed [rid, kind], or null for a position past the end.
    EXPECT_EQ(call("remove_at", {{"rid", menu[0]}, {"position", 0}}).value, items[1]);
    EXPECT_EQ(call("remove_at", {{"rid", menu[0]}, {"position", 5}}).value, nullptr);

    // An item whose id was closed stays in the menu and comes back under a new id.
    ASSERT_TRUE(call_facility(app, "resources", "close", {{"rid", a[0]}}).ok);
    // The item stays; listing gives it a larger id, and text is read through that id with no kind.
    auto left = call("items", ref(menu, "Menu")).value;
    ASSERT_EQ(left.size(), 1u);
    EXPECT_GT(left[0][0].get<uint32_t>(), a[0].get<uint32_t>());
    EXPECT_EQ(call("text", {{"rid", left[0][0]}}).value, "A");
}

TEST_F(MenuFacility, AWindowMenuIsDrawnAndAClickReachesThePageAsAnEvent) {
    const json check = make("Check", {{"id", "wrap"}, {"text", "Wrap"}});
    // Inline options make a Submenu "View" holding the check item by ref and a new "zoom" item.
    const json menu = make("Menu", {{"items", {{{"text", "View"}, {"items", {ref(check, "Check"), {{"id", "zoom"}, {"text", "Zoom"}}}}}}}});
    // null because the window showed no menu before.
    EXPECT_EQ(call("set_as_window_menu", ref(menu, "Menu")).value, nullptr);
    auto shown = bar();
    ASSERT_TRUE(shown);
    ASSERT_EQ(shown->items.size(), 1u);
    EXPECT_EQ(shown->items[0].kind, MenuItemKind::Submenu);
    EXPECT_EQ(shown->items[0].text, "View");
    ASSERT_EQ(shown->items[0].items.size(), 2u);
    EXPECT_EQ(shown->items[0].items[0].kind, MenuItemKind::Check);

    // Handler 4 is the page callback; each accepted click adds one script calling it with the
    // event name, the listen id and the clicked item's id as payload, and "absent" adds none.
    auto listened = call_facility(app, "event", "listen", {{"event", std::string(MENU_EVENT)}, {"handler", 4}});
    ASSERT_TRUE(listened.ok);
    app.on_main([&] { EXPECT_TRUE(app.backend().click_menu("main", "wrap")); });
    app.on_main([&] { EXPECT_TRUE(app.backend().click_menu("main", "zoom")); });
    app.on_main([&] { EXPECT_FALSE(app.backend().click_menu("main", "absent")); });
    const auto scripts = app.backend().window("main")->scripts;
    const auto delivery = [&](const char* id) {
        return page_callback_script(4, json{{"event", MENU_EVENT}, {"id", listened.value}, {"payload", id}});
    };
    EXPECT_EQ(scripts, (std::vector<std::string>{delivery("wrap"), delivery("zoom")}));
    EXPECT_EQ(call("is_checked", ref(check, "Check")).value, true) << "a click toggles a check item";
    EXPECT_TRUE(bar()->items[0].items[0].checked) << "and the bar is drawn anew";

    // A change to a shown item shows at once; a disabled item cannot be clicked.
    ASSERT_TRUE(call("set_enabled", {{"rid", check[0]}, {"enabled", false}}).ok);
    EXPECT_FALSE(bar()->items[0].items[0].enabled);
    app.on_main([&] { EXPECT_FALSE(app.backend().click_menu("main", "wrap")); });

    // Replacing answers the previous menu.
    const json other = make("Menu");
    // other holds no items, so the bar is left empty.
    EXPECT_EQ(call("set_as_window_menu", ref(other, "Menu")).value, json::array({menu[0], "Menu"}));
    EXPECT_TRUE(bar()->items.empty());
}

TEST_F(MenuFacility, TheAppMenuIsEveryWindowsUnlessOneHasItsOwn) {
    const json app_menu = make("Menu", {{"items", {{{"text", "App"}}}}});
    const json own = make("Menu", {{"items", {{{"text", "Own"}}}}});
    // main has its own menu, so the app menu set next does not replace it on main's bar.
    ASSERT_TRUE(call("set_as_window_menu", {{"rid", own[0]}, {"window", "main"}}).ok);
    EXPECT_EQ(call("set_as_app_menu", ref(app_menu, "Menu")).value, nullptr);
    EXPECT_EQ(bar()->items[0].text, "Own");
    EXPECT_FALSE(call("set_as_window_menu", {{"rid", own[0]}, {"window", "nowhere"}}).ok);
    // Both nsapp commands accept the menu and answer null here.
    EXPECT_EQ(call("set_as_windows_menu_for_nsapp", ref(app_menu, "Menu")).value, nullptr);
    EXPECT_EQ(call("set_as_help_menu_for_nsapp", ref(app_menu, "Menu")).value, nullptr);
}

TEST_F(MenuFacility, AMenuStaysWithinWhatABackendIsAskedToDraw) {
    // Submenus that each hold the previous one twice double as they are drawn: refused once past the bound.
    json previous = make("Submenu", {{"text", "0"}, {"items", {{{"text", "leaf"}}}}});
    // A submenu with one leaf takes 2 entries; each level holds the previous twice plus itself, 2n
    // + 1: 2, 5, 11, 23 and on. With the 4096 of the message the loop stops at 3071, and the
    // doubled submenu would be 6143.
    size_t entries = 2;
    for (int k = 1; entries * 2 + 1 <= MAX_MENU_ENTRIES; ++k) {
        previous = make("Submenu", {{"text", std::to_string(k)}, {"items", {ref(previous, "Submenu"), ref(previous, "Submenu")}}});
        entries = entries * 2 + 1;
    }
    auto doubled = call("new", {{"kind", "Submenu"}, {"options", {{"items", {ref(previous, "Submenu"), ref(previous, "Submenu")}}}}});
    ASSERT_FALSE(doubled.ok);
    EXPECT_EQ(doubled.value, "the menu would hold more than 4096 entries (an item held twice counts twice)");

    // Growing a shown menu past the bound is refused and leaves it as it was.
    const json menu = make("Menu", {{"items", {ref(previous, "Submenu")}}});
    ASSERT_TRUE(call("set_as_window_menu", ref(menu, "Menu")).ok);
    // leaf is previous's first item; appending previous to it would put previous inside itself.
    const json leaf = call("items", ref(previous, "Submenu")).value[0];
    auto grown = call("append", {{"rid", leaf[0]}, {"items", {ref(previous, "Submenu")}}});
    EXPECT_FALSE(grown.ok) << "a submenu inside itself";
    // A second copy of previous would roughly double what the shown menu holds; it is refused, and
    // both the menu and the bar keep one item.
    grown = call("append", {{"rid", menu[0]}, {"items", {ref(previous, "Submenu")}}});
    ASSERT_FALSE(grown.ok);
    EXPECT_NE(grown.value.get<std::string>().find("more than 4096 entries"), std::string::npos) << grown.value;
    EXPECT_EQ(call("items", ref(menu, "Menu")).value.size(), 1u);
    EXPECT_EQ(bar()->items.size(), 1u);

    // A menu whose chain of submenus grows at its far end, then is shown: refused for its depth. Made
    // or grown whole, it is refused at once.
    const json top = make("Submenu", {{"text", "top"}});
    const json deep = make("Menu", {{"items", {ref(top, "Submenu")}}});
    json end = top;
    // Each append adds one level at the chain's far end and is accepted on its own; afterwards top
    // has MAX_MENU_DEPTH levels beneath it, so deep, the Menu above top, goes past the 32 levels
    // the errors name.
    for (size_t level = 0; level < MAX_MENU_DEPTH; ++level) {
        const json next = make("Submenu", {{"text", "next"}});
        ASSERT_TRUE(call("append", {{"rid", end[0]}, {"items", ref(next, "Submenu")}}).ok);
        end = next;
    }
    EXPECT_EQ(call("new", {{"kind", "Menu"}, {"options", {{"items", {ref(top, "Submenu")}}}}}).value,
              "the menu is nested more than 32 levels deep");
    EXPECT_EQ(call("append", {{"rid", menu[0]}, {"items", {ref(top, "Submenu")}}}).value,
              "the menu is nested more than 32 levels deep");
    // Showing deep is refused by every command that shows a menu.
    for (const char* command : {"set_as_window_menu", "set_as_app_menu", "popup"}) {
        auto shown = call(command, ref(deep, "Menu"));
        ASSERT_FALSE(shown.ok) << command;
        EXPECT_EQ(shown.value, "the menu is nested more than 32 levels deep") << command;
    }
    EXPECT_EQ(bar()->items.size(), 1u) << "the window keeps its menu";
}

TEST(MenuModel, AChainOfItemsHoweverDeepIsFreedWithoutRecursion) {
    // Built by hand, without the facility's checks: 200000 nested submenus. end stays valid
    // because top owns the whole chain until reset().
    auto top = std::make_shared<MenuItemResource>();
    MenuItemResource* end = top.get();
    for (int level = 0; level < 200'000; ++level) {
        auto next = std::make_shared<MenuItemResource>();
        next->kind = MenuItemKind::Submenu;
        end->items.push_back(next);
        end = next.get();
    }
    // check_bounds fails for a chain far past the depth bound, yet holds() still finds the deepest
    // item.
    EXPECT_FALSE(top->check_bounds());
    EXPECT_TRUE(top->holds(end));
    // Drops the only owner of top, freeing all 200000 levels; 200000 nested destructor calls could
    // exhaust the stack, which the test name rules out.
    top.reset();
}

TEST_F(MenuFacility, DefaultMenuAndPopup) {
    auto made = call("create_default", json::object());
    ASSERT_TRUE(made.ok) << made.value;
    // items answers [rid, kind] pairs; text then takes the rid alone.
    auto items = call("items", {{"rid", made.value[0]}}).value;
    std::vector<std::string> titles;
    for (const auto& item : items) titles.push_back(call("text", {{"rid", item[0]}}).value);
    EXPECT_EQ(titles, (std::vector<std::string>{"File", "Edit", "View", "Window"}));

    // The fake backend records the popup for window main at (10, 20); items[1] is Edit, whose
    // first entry is the predefined Undo.
    ASSERT_TRUE(call("popup", {{"rid", made.value[0]}, {"at", {{"x", 10}, {"y", 20}}}}).ok);
    auto popups = app.backend().popups();
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups[0].window, "main");
    EXPECT_EQ(popups[0].at, (PhysicalPosition{10, 20}));
    EXPECT_EQ(popups[0].menu.items[1].items[0].predefined, PredefinedItem::Undo);
    // A non-numeric x is refused.
    EXPECT_FALSE(call("popup", {{"rid", made.value[0]}, {"at", {{"x", "left"}}}}).ok);
}

}  // namespace
}  // namespace kavet::framework
