// gen_settings CONFIG OUTPUT: turns the application settings of config/app.json into a C++ source that
// builds them (context/settings.hpp). Unknown keys are refused, so a misspelt setting fails the build;
// each window goes through the framework's window-settings reader, and only the members that differ
// from the defaults are written. Texts of plugin entries may hold {{PLATFORM_HOST}}, {{UPDATE_HOST}}
// or {{UPDATE_PUBKEY}}, which the generated code takes from the build settings.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/window_spec.hpp"
#include "support/url.hpp"

namespace {

using Config = nlohmann::ordered_json;
using kavet::framework::WindowSpec;

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// ---- C++ literals ---------------------------------------------------------------------------------

std::string literal(std::string_view text) {
    std::string out = "\"";
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += char(c);
        } else {
            char octal[8];
            std::snprintf(octal, sizeof octal, "\\%03o", c);
            out += octal;
        }
    }
    return out + "\"";
}

std::string literal(bool value) { return value ? "true" : "false"; }

std::string literal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    std::string out = text;
    if (out.find_first_of(".en") == std::string::npos) out += ".0";
    return out;
}

std::string literal(const std::string& text) { return literal(std::string_view(text)); }
std::string literal(uint8_t value) { return std::to_string(value); }

// Declared up front so that the template below finds every overload.
std::string literal(const std::pair<double, double>& value);
std::string literal(kavet::framework::Theme theme);
std::string literal(kavet::framework::TitleBarStyle style);
std::string literal(kavet::framework::BackgroundThrottling policy);
std::string literal(const kavet::framework::Color& c);
std::string literal(const kavet::framework::PreventOverflow& p);
std::string literal(const kavet::framework::WindowEffects& e);

template <class T>
std::string literal(const std::optional<T>& value) {
    return value ? literal(*value) : "std::nullopt";
}

std::string literal(const std::pair<double, double>& value) {
    return "std::pair{" + literal(value.first) + ", " + literal(value.second) + "}";
}

std::string literal(const std::vector<std::string>& texts) {
    std::string out = "std::vector<std::string>{";
    for (size_t i = 0; i < texts.size(); ++i) out += (i ? ", " : "") + literal(texts[i]);
    return out + "}";
}

std::string literal(const kavet::framework::WindowUrl& url) {
    return std::string("WindowUrl{WindowUrl::Kind::") +
           (url.kind == kavet::framework::WindowUrl::Kind::App ? "App" : "External") + ", " + literal(url.value) + "}";
}

std::string literal(kavet::framework::Theme theme) {
    return theme == kavet::framework::Theme::Dark ? "Theme::Dark" : "Theme::Light";
}

std::string literal(kavet::framework::TitleBarStyle style) {
    using S = kavet::framework::TitleBarStyle;
    return style == S::Transparent ? "TitleBarStyle::Transparent"
           : style == S::Overlay   ? "TitleBarStyle::Overlay"
                                   : "TitleBarStyle::Visible";
}

std::string literal(kavet::framework::BackgroundThrottling policy) {
    using B = kavet::framework::BackgroundThrottling;
    return policy == B::Disabled  ? "BackgroundThrottling::Disabled"
           : policy == B::Suspend ? "BackgroundThrottling::Suspend"
                                  : "BackgroundThrottling::Throttle";
}

std::string literal(const kavet::framework::Color& c) {
    return "Color{" + literal(c.r) + ", " + literal(c.g) + ", " + literal(c.b) + ", " + literal(c.a) + "}";
}

std::string literal(const kavet::framework::PreventOverflow& p) {
    return "PreventOverflow{" + literal(p.enabled) + ", " + literal(p.margin) + "}";
}

std::string literal(const kavet::framework::WindowEffects& e) {
    return "WindowEffects{" + literal(e.effects) + ", " + literal(e.state) + ", " + literal(e.radius) + ", " +
           literal(e.color) + "}";
}

// ---- config access --------------------------------------------------------------------------------

void check_keys(const Config& object, std::initializer_list<std::string_view> known, const std::string& where) {
    if (!object.is_object()) throw Failure(where + ": expected an object");
    for (const auto& [key, value] : object.items()) {
        bool found = false;
        for (auto name : known) found = found || key == name;
        if (!found) throw Failure(where + ": unknown key \"" + key + "\"");
    }
}

const Config* member(const Config& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

std::string text(const Config& value, const std::string& where) {
    if (!value.is_string()) throw Failure(where + ": expected a text");
    return value.get<std::string>();
}

bool flag(const Config& object, const char* key, const std::string& where) {
    const Config* value = member(object, key);
    if (!value) return false;
    if (!value->is_boolean()) throw Failure(where + "." + key + ": expected true or false");
    return value->get<bool>();
}

std::vector<std::string> texts(const Config* value, const std::string& where) {
    std::vector<std::string> out;
    if (!value) return out;
    if (!value->is_array()) throw Failure(where + ": expected a list of texts");
    for (const auto& item : *value) out.push_back(text(item, where));
    return out;
}

// ---- the generated code ---------------------------------------------------------------------------

class Writer {
public:
    void line(const std::string& text) { out_ << std::string(indent_ * 4, ' ') << text << "\n"; }
    void open(const std::string& text) {
        line(text);
        ++indent_;
    }
    void close(const std::string& text = "}") {
        --indent_;
        line(text);
    }
    std::string str() const { return out_.str(); }

private:
    std::ostringstream out_;
    int indent_ = 0;
};

// A text of a plugin entry: a literal, or a concatenation with the build settings it names.
std::string text_expression(const std::string& value) {
    static const std::set<std::string> names{"PLATFORM_HOST", "UPDATE_HOST", "UPDATE_PUBKEY"};
    std::vector<std::string> parts;  // C++ expressions of the pieces, in order
    size_t at = 0;
    for (size_t open; (open = value.find("{{", at)) != std::string::npos;) {
        const size_t close = value.find("}}", open);
        const std::string name = close == std::string::npos ? "" : value.substr(open + 2, close - open - 2);
        if (!names.count(name)) throw Failure("plugins: unknown placeholder in \"" + value + "\"");
        if (open > at) parts.push_back(literal(value.substr(at, open - at)));
        parts.push_back("kavet::build_config::" + name);
        at = close + 2;
    }
    if (at < value.size() || parts.empty()) parts.push_back(literal(value.substr(at)));
    std::string expression = "std::string(" + parts[0] + ")";
    for (size_t i = 1; i < parts.size(); ++i) expression += ".append(" + parts[i] + ")";
    return expression;
}

std::string number_expression(const Config& value) {
    if (value.is_number_unsigned()) return "std::uint64_t{" + std::to_string(value.get<uint64_t>()) + "u}";
    if (value.is_number_integer()) {
        const int64_t n = value.get<int64_t>();
        if (n == std::numeric_limits<int64_t>::min()) return "std::numeric_limits<std::int64_t>::min()";
        return "std::int64_t{" + std::to_string(n) + "}";
    }
    return literal(value.get<double>());
}

// Statements that make `target` (an lvalue of type `type`) equal to `value`.
void emit_json(Writer& w, const std::string& target, const std::string& type, const Config& value, bool placeholders) {
    if (value.is_object()) {
        w.line(target + " = " + type + "::object();");
        for (const auto& [key, item] : value.items()) emit_json(w, target + "[" + literal(key) + "]", type, item, placeholders);
    } else if (value.is_array()) {
        w.line(target + " = " + type + "::array();");
        for (const auto& item : value) {
            w.line(target + ".push_back(nullptr);");
            emit_json(w, target + ".back()", type, item, placeholders);
        }
    } else if (value.is_string()) {
        const std::string& s = value.get_ref<const std::string&>();
        w.line(target + " = " + (placeholders ? text_expression(s) : "std::string(" + literal(s) + ")") + ";");
    } else if (value.is_boolean()) {
        w.line(target + " = " + literal(value.get<bool>()) + ";");
    } else if (value.is_number()) {
        w.line(target + " = " + type + "(" + number_expression(value) + ");");
    } else {
        w.line(target + " = nullptr;");
    }
}

template <class T>
void emit_member(Writer& w, const char* name, const T& value, const T& default_value) {
    if (!(value == default_value)) w.line(std::string("window.") + name + " = " + literal(value) + ";");
}

void emit_window(Writer& w, const WindowSpec& spec) {
    const WindowSpec d;
#define KAVET_MEMBER(m) emit_member(w, #m, spec.m, d.m)
    KAVET_MEMBER(label), KAVET_MEMBER(create), KAVET_MEMBER(url), KAVET_MEMBER(user_agent);
    KAVET_MEMBER(drag_drop_enabled), KAVET_MEMBER(center), KAVET_MEMBER(x), KAVET_MEMBER(y);
    KAVET_MEMBER(width), KAVET_MEMBER(height), KAVET_MEMBER(min_width), KAVET_MEMBER(min_height);
    KAVET_MEMBER(max_width), KAVET_MEMBER(max_height), KAVET_MEMBER(prevent_overflow), KAVET_MEMBER(resizable);
    KAVET_MEMBER(maximizable), KAVET_MEMBER(minimizable), KAVET_MEMBER(closable), KAVET_MEMBER(title);
    KAVET_MEMBER(fullscreen), KAVET_MEMBER(focus), KAVET_MEMBER(focusable), KAVET_MEMBER(transparent);
    KAVET_MEMBER(maximized), KAVET_MEMBER(visible), KAVET_MEMBER(decorations), KAVET_MEMBER(always_on_bottom);
    KAVET_MEMBER(always_on_top), KAVET_MEMBER(visible_on_all_workspaces), KAVET_MEMBER(content_protected);
    KAVET_MEMBER(skip_taskbar), KAVET_MEMBER(window_classname), KAVET_MEMBER(theme), KAVET_MEMBER(title_bar_style);
    KAVET_MEMBER(traffic_light_position), KAVET_MEMBER(hidden_title), KAVET_MEMBER(accept_first_mouse);
    KAVET_MEMBER(tabbing_identifier), KAVET_MEMBER(additional_browser_args), KAVET_MEMBER(shadow);
    KAVET_MEMBER(window_effects), KAVET_MEMBER(incognito), KAVET_MEMBER(parent), KAVET_MEMBER(proxy_url);
    KAVET_MEMBER(zoom_hotkeys_enabled), KAVET_MEMBER(browser_extensions_enabled), KAVET_MEMBER(use_https_scheme);
    KAVET_MEMBER(devtools), KAVET_MEMBER(background_color), KAVET_MEMBER(background_throttling);
    KAVET_MEMBER(javascript_disabled), KAVET_MEMBER(allow_link_preview), KAVET_MEMBER(disable_input_accessory_view);
#undef KAVET_MEMBER
}

void emit_windows(Writer& w, const Config* windows) {
    if (!windows) return;
    if (!windows->is_array()) throw Failure("app.windows: expected a list");
    for (size_t i = 0; i < windows->size(); ++i) {
        // The reader takes the plain JSON form; the order of keys does not matter to it.
        auto spec = kavet::framework::read_window_spec(nlohmann::json::parse((*windows)[i].dump()));
        if (!spec) throw Failure("app.windows[" + std::to_string(i) + "]: " + spec.error());
        w.open("{");
        w.line("WindowSpec window;");
        emit_window(w, *spec);
        w.line("settings.app.windows.push_back(std::move(window));");
        w.close();
    }
}

void emit_security(Writer& w, const Config* security) {
    if (!security) return;
    check_keys(*security,
               {"csp", "devCsp", "freezePrototype", "dangerousDisableAssetCspModification", "assetProtocol", "headers",
                "pattern", "capabilities"},
               "app.security");
    const std::string s = "settings.app.security.";
    if (const Config* csp = member(*security, "csp")) w.line(s + "csp = " + literal(text(*csp, "app.security.csp")) + ";");
    if (const Config* csp = member(*security, "devCsp"))
        w.line(s + "dev_csp = " + literal(text(*csp, "app.security.devCsp")) + ";");
    w.line(s + "freeze_prototype = " + literal(flag(*security, "freezePrototype", "app.security")) + ";");
    w.line(s + "dangerous_disable_asset_csp_modification = " +
           literal(flag(*security, "dangerousDisableAssetCspModification", "app.security")) + ";");
    if (const Config* assets = member(*security, "assetProtocol")) {
        check_keys(*assets, {"enable", "scope"}, "app.security.assetProtocol");
        w.line(s + "asset_protocol_enabled = " + literal(flag(*assets, "enable", "app.security.assetProtocol")) + ";");
        w.line(s + "asset_protocol_scope = " + literal(texts(member(*assets, "scope"), "app.security.assetProtocol.scope")) + ";");
    }
    if (const Config* headers = member(*security, "headers")) {
        if (!headers->is_object()) throw Failure("app.security.headers: expected an object");
        for (const auto& [name, value] : headers->items())
            w.line(s + "headers.emplace(" + literal(name) + ", " + literal(text(value, "app.security.headers")) + ");");
    }
    if (const Config* pattern = member(*security, "pattern")) {
        const std::string name = text(*pattern, "app.security.pattern");
        if (name != "brownfield" && name != "isolation") throw Failure("app.security.pattern: \"" + name + "\"");
        w.line(s + "pattern = SecuritySettings::Pattern::" + (name == "brownfield" ? "Brownfield" : "Isolation") + ";");
    }
    w.line(s + "capabilities = " + literal(texts(member(*security, "capabilities"), "app.security.capabilities")) + ";");
}

void emit_app(Writer& w, const Config& app) {
    check_keys(app, {"windows", "security", "trayIcon", "globalPageApi", "macOSPrivateApi", "enableGtkAppId"}, "app");
    emit_windows(w, member(app, "windows"));
    emit_security(w, member(app, "security"));
    if (const Config* tray = member(app, "trayIcon")) {
        w.open("{");
        w.line("nlohmann::json tray;");
        emit_json(w, "tray", "nlohmann::json", *tray, false);
        w.line("settings.app.tray_icon = std::move(tray);");
        w.close();
    }
    w.line("settings.app.global_page_api = " + literal(flag(app, "globalPageApi", "app")) + ";");
    w.line("settings.app.mac_os_private_api = " + literal(flag(app, "macOSPrivateApi", "app")) + ";");
    w.line("settings.app.enable_gtk_app_id = " + literal(flag(app, "enableGtkAppId", "app")) + ";");
}

// Returns the development-server address, which the generated code hands out as text.
std::string emit_build(Writer& w, const Config& build) {
    check_keys(build, {"devUrl", "frontendDist"}, "build");
    const Config* dev_url = member(build, "devUrl");
    if (!dev_url) throw Failure("build.devUrl: missing");
    if (const Config* dist = member(build, "frontendDist")) {
        const std::string value = text(*dist, "build.frontendDist");
        auto url = kavet::support::Url::parse(value);
        const bool address = url && (url->scheme() == "http" || url->scheme() == "https");
        w.line(std::string("settings.build.frontend_kind = BuildConfig::FrontendKind::") + (address ? "Url" : "Folder") + ";");
        w.line("settings.build.frontend_dist = " + literal(value) + ";");
    }
    return text(*dev_url, "build.devUrl");
}

void emit_bundle(Writer& w, const Config& bundle) {
    check_keys(bundle, {"icons", "webviewFixedRuntimePath"}, "bundle");
    w.line("settings.bundle.icons = " + literal(texts(member(bundle, "icons"), "bundle.icons")) + ";");
    if (const Config* runtime = member(bundle, "webviewFixedRuntimePath"))
        w.line("settings.bundle.webview_fixed_runtime_path = " + literal(text(*runtime, "bundle.webviewFixedRuntimePath")) + ";");
}

void emit_plugins(Writer& w, const Config& plugins) {
    if (!plugins.is_object()) throw Failure("plugins: expected an object");
    for (const auto& [name, entry] : plugins.items()) {
        w.open("{");
        w.line("nlohmann::ordered_json entry;");
        emit_json(w, "entry", "nlohmann::ordered_json", entry, true);
        w.line("settings.plugins.emplace(" + literal(name) + ", std::move(entry));");
        w.close();
    }
}

std::string generate(const Config& config) {
    check_keys(config,
               {"$schema", "productName", "mainBinaryName", "version", "identifier", "app", "build", "bundle", "plugins"},
               "settings");
    Writer body;
    for (const auto& [key, field] : {std::pair{"productName", "product_name"}, std::pair{"mainBinaryName", "main_binary_name"},
                                     std::pair{"version", "version"}, std::pair{"$schema", "schema"}})
        if (const Config* value = member(config, key)) body.line(std::string("settings.") + field + " = " + literal(text(*value, key)) + ";");
    const Config* identifier = member(config, "identifier");
    if (!identifier) throw Failure("identifier: missing");
    body.line("settings.identifier = " + literal(text(*identifier, "identifier")) + ";");
    if (const Config* app = member(config, "app")) emit_app(body, *app);
    const Config* build = member(config, "build");
    if (!build) throw Failure("build: missing");
    const std::string dev_url = emit_build(body, *build);
    if (const Config* bundle = member(config, "bundle")) emit_bundle(body, *bundle);
    if (const Config* plugins = member(config, "plugins")) emit_plugins(body, *plugins);

    Writer w;
    w.line("// Generated from config/app.json by tools/gen_settings.cpp; do not edit.");
    w.line("#include <cstdint>\n#include <limits>\n#include <string>\n");
    w.line("#include \"context/settings.hpp\"\n#include \"support/build_config.hpp\"\n");
    w.line("namespace kavet::context {\n");
    w.line("std::string_view dev_url_text() { return " + literal(dev_url) + "; }\n");
    w.open("framework::AppSettings detail::configured_settings() {");
    w.line("using namespace framework;");
    w.line("AppSettings settings;");
    std::istringstream lines(body.str());
    for (std::string line; std::getline(lines, line);) w.line(line);
    w.line("return settings;");
    w.close();
    w.line("\n}  // namespace kavet::context");
    return w.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: gen_settings CONFIG OUTPUT\n");
        return 2;
    }
    try {
        std::ifstream in(argv[1]);
        if (!in) throw Failure("cannot read the file");
        const Config config = Config::parse(in);
        const std::string code = generate(config);
        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        out << code;
        if (!out.flush()) throw Failure(std::string("cannot write ") + argv[2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "gen_settings: %s: %s\n", argv[1], e.what());
        std::remove(argv[2]);
        return 1;
    }
    return 0;
}
