// libFuzzer target for the menu facility's commands, made through the bridge on the in-memory backend:
// menus built, changed, shown and clicked in any order, with any arguments. Nothing may crash or hang,
// and no call may take long whatever the menus hold (their expanded size and depth are bounded).
//
// An input is lines of calls. A line's first byte picks the command (one past the last clicks the item
// whose id the rest of the line is); the rest is the call's arguments as JSON text.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/bridge.hpp"
#include "fuzz_app.hpp"

namespace {

constexpr std::array<const char*, 22> COMMANDS{
    "new", "create_default", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
    "set_as_window_menu", "set_as_app_menu", "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp",
    "text", "set_text", "is_enabled", "set_enabled", "set_accelerator", "is_checked", "set_checked", "set_icon",
};
constexpr size_t MAX_LINES = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A fresh application per input, so that a failing input fails alone.
    static const std::vector<std::string> granted = [] {
        std::vector<std::string> names;
        for (const char* command : COMMANDS) names.push_back(std::string("plugin:menu|") + command);
        return names;
    }();
    kavet::fuzz::FuzzApp app(granted);
    std::string_view input(reinterpret_cast<const char*>(data), size);
    for (size_t line = 0; line < MAX_LINES && !input.empty(); ++line) {
        const size_t end = std::min(input.find('\n'), input.size());
        const std::string_view text = input.substr(0, end);
        input.remove_prefix(std::min(end + 1, input.size()));
        if (text.empty()) continue;
        const size_t pick = static_cast<unsigned char>(text[0]) % (COMMANDS.size() + 1);
        const std::string rest(text.substr(1));
        if (pick == COMMANDS.size()) {
            app.app->on_main([&] { (void)app.app->backend().click_menu("main", rest); });
            continue;
        }
        const std::string message = kavet::framework::bridge_call_prefix(app.key) + R"("cmd":"plugin:menu|)" +
                                    COMMANDS[pick] + R"(","args":)" + rest + "}";
        // Arguments that end the call early and name another key make a message that the page script
        // never sends: dropped without an answer. Any answer is a JSON text.
        auto answer = app.post("kavet://localhost/index.html", message);
        if (answer && !nlohmann::json::accept(answer->second)) __builtin_trap();
    }
    return 0;
}
