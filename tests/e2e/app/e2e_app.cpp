// A small program on the GTK backend for end-to-end tests of the framework: one window "main" with the
// main window's settings, test pages of its own, a few page commands, and window operations driven line
// by line from standard input on a worker thread (so they take the cross-thread path).
//
// Standard output: "READY" once the setup hook has run; "REPORT <json>" for each page report;
// "ANSWER ok <json>" or "ANSWER error <text>" for each input line.
// Input lines: monitors | display L | outer L | move L X Y | resize L W H | maximize L | focus L |
// close L | title L TEXT | decorations L on|off | open L URL TITLE | exit STATUS
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "framework/fake/fake_app.hpp"
#include "framework/gtk/gtk_backend.hpp"
#include "framework/window_ops.hpp"
#include "test_pages.hpp"

using namespace kavet::framework;
using nlohmann::json;

namespace {

std::mutex out_mutex;

void say(const std::string& line) {
    std::lock_guard lock(out_mutex);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

class PageAssets : public AssetSource {
public:
    void on_setup(AppHandle&) override {}
    std::optional<std::vector<uint8_t>> read_asset(std::string_view key) const override {
        for (const auto& page : e2e::PAGES)
            if (page.path == key) return std::vector<uint8_t>(page.body.begin(), page.body.end());
        return std::nullopt;
    }
    std::vector<std::pair<std::string_view, std::span<const uint8_t>>> list_assets() const override { return {}; }
    std::vector<ScriptHash> hashes_for_page(std::string_view) const override { return {}; }
};

// 32 x 32 RGBA: red grows to the right, green downwards, blue constant, opaque.
IconImage test_icon() {
    auto pixels = std::make_shared<std::vector<uint8_t>>();
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 32; ++x) pixels->insert(pixels->end(), {uint8_t(x * 8), uint8_t(y * 8), 0x80, 0xff});
    return IconImage{std::span<const uint8_t>(*pixels), 32, 32, pixels};
}

json display_json(const DisplayInfo& d) {
    return {{"name", d.name ? json(*d.name) : json()},
            {"x", d.position.x}, {"y", d.position.y}, {"width", d.size.width}, {"height", d.size.height},
            {"work_area", {d.work_area.position.x, d.work_area.position.y, d.work_area.size.width, d.work_area.size.height}},
            {"scale_factor", d.scale_factor}};
}

template <class T>
void answer(const Result<T>& result, std::function<json(const T&)> to_json) {
    if (result) say("ANSWER ok " + to_json(*result).dump());
    else say("ANSWER error " + result.error().message());
}

void answer(const Result<void>& result) {
    if (result) say("ANSWER ok null");
    else say("ANSWER error " + result.error().message());
}

void run_line(const AppHandle& app, const std::string& line) {
    std::istringstream in(line);
    std::string op, label;
    in >> op;
    if (op == "monitors") {
        auto main = app.find_window("main");
        if (!main) return say("ANSWER error no main window");
        return answer<std::vector<DisplayInfo>>(list_monitors(*main), [](const auto& list) {
            json out = json::array();
            for (const auto& d : list) out.push_back(display_json(d));
            return out;
        });
    }
    if (op == "exit") {
        int status = 0;
        in >> status;
        app.exit(status);
        return say("ANSWER ok null");
    }
    if (op == "open") {
        std::string url, title;
        in >> label >> url;
        std::getline(in >> std::ws, title);
        auto opened = open_webview_window(app, {label, url, title, false, true});
        if (!opened) return say("ANSWER error " + opened.error().message());
        return say("ANSWER ok null");
    }
    in >> label;
    auto window = app.find_window(label);
    if (!window) return say("ANSWER error no window " + label);
    if (op == "display")
        return answer<std::optional<DisplayInfo>>(current_display(*window),
                                                  [](const auto& d) { return d ? display_json(*d) : json(); });
    if (op == "outer")
        return answer<PhysicalPosition>(window_outer_position(*window),
                                        [](const auto& p) { return json{p.x, p.y}; });
    if (op == "move") {
        int32_t x = 0, y = 0;
        in >> x >> y;
        return answer(set_window_position(*window, {x, y}));
    }
    if (op == "resize") {
        uint32_t w = 0, h = 0;
        in >> w >> h;
        return answer(set_window_size(*window, {w, h}));
    }
    if (op == "maximize") return answer(maximize_window(*window));
    if (op == "focus") return answer(focus_window(*window));
    if (op == "close") return answer(close_window(*window));
    if (op == "title") {
        std::string title;
        std::getline(in >> std::ws, title);
        return answer(set_window_title(*window, title));
    }
    if (op == "decorations") {
        std::string on;
        in >> on;
        return answer(set_window_decorations(*window, on == "on"));
    }
    say("ANSWER error unknown operation " + op);
}

bool handle_command(Invoke& call) {
    const std::string& name = call.command();
    if (name == "report") {
        say("REPORT " + call.args().dump());
        call.resolve(nullptr);
    } else if (name == "echo") {
        call.resolve(json{{"args", call.args()}, {"window", call.window_label()}, {"url", call.page_url()}});
    } else if (name == "fail") {
        call.reject("nope");
    } else if (name == "echo_later") {
        // Answered from another thread: the answer travels to the main thread.
        std::thread([call]() mutable {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            call.resolve(call.args());
        }).detach();
    } else {
        return false;
    }
    return true;
}

}  // namespace

int main() {
    AppContext context = fake::test_context();
    context.asset_source = std::make_unique<PageAssets>();
    context.default_window_icon = test_icon();
    context.page_api_scripts = std::vector<std::string_view>(e2e::API_SCRIPTS.begin(), e2e::API_SCRIPTS.end());

    Builder builder;
    builder.set_command_handler(handle_command);
    builder.set_setup_hook([](AppHandle& app) -> Result<void> {
        std::thread([app] {
            std::string line;
            while (std::getline(std::cin, line)) run_line(app, line);
        }).detach();
        say("READY");
        return {};
    });
    Error error = run_app(std::move(builder), std::move(context), std::make_unique<gtk::GtkBackend>());
    std::fprintf(stderr, "running the application failed: %s\n", error.message().c_str());
    return 101;
}
