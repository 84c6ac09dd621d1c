// libFuzzer target for the bridge's message path on the in-memory backend: a page's message is weighed
// (size, depth, text), parsed, its key checked, gated and routed to the framework's facilities. Nothing
// may crash or hang, and every answer is a JSON text.
//
// The first byte says how the rest is posted: bit 0 puts this run's key first, as the page script
// writes its calls; bit 1 posts it from a remote page instead of the start page.
#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "framework/bridge.hpp"
#include "fuzz_app.hpp"

namespace {

kavet::fuzz::FuzzApp& rig() {
    // Commands without lasting effects, so that one application serves every input.
    static auto* app = new kavet::fuzz::FuzzApp({
        "plugin:app|version", "plugin:app|name", "plugin:path|join", "plugin:path|normalize",
        "plugin:path|dirname", "plugin:path|basename", "plugin:path|extname", "plugin:path|is_absolute",
        "plugin:path|resolve_directory", "plugin:webview|webview_size", "plugin:webview|webview_position",
        "plugin:window|title", "plugin:window|inner_size", "plugin:event|emit",
    });
    return *app;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    auto& app = rig();
    const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string message = (data[0] & 1) ? kavet::framework::bridge_call_prefix(app.key) + body : body;
    const char* page = (data[0] & 2) ? "https://app.kavet.example/main?d=1" : "kavet://localhost/index.html";
    auto answer = app.post(page, message);
    if (answer && !nlohmann::json::accept(answer->second)) __builtin_trap();
    return 0;
}
