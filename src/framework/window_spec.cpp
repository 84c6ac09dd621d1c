/*
 * Turns a JSON object of window settings into a WindowSpec. read_window_spec walks a fixed table
 * of keys in order, and each entry calls the read overload picked by its member's type. One set of
 * readers, for bools, numbers, strings, u8, optionals, colours and the settings' enums, therefore
 * serves every key. Readers return a message on failure, and the key name is appended once at the
 * top. An absent key keeps WindowSpec's default, while a key present with null clears an optional
 * member but fails for one that is not optional.
 */
#include "framework/window_spec.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include <nlohmann/json.hpp>

#include "support/diagnostic.hpp"
#include "support/url.hpp"

namespace kavet::framework {
namespace {

using Json = nlohmann::json;
using Read = std::expected<void, std::string>;

// What a JSON value is, as the messages name it: "string \"x\"", "integer `5`", "null", "map", ...
std::string unexpected_text(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        // For a scalar the text shows its value as well as its kind, so messages read like
        // "invalid type: integer `5`, expected a boolean".
        case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
        case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
        case Json::value_t::string: return "string " + support::quote_text(value.get_ref<const std::string&>());
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "unit value";
    }
}

std::unexpected<std::string> invalid_type(const Json& value, std::string_view expected) {
    return std::unexpected("invalid type: " + unexpected_text(value) + ", expected " + std::string(expected));
}

std::unexpected<std::string> missing_field(std::string_view name) {
    return std::unexpected("missing field `" + std::string(name) + "`");
}

std::string lower(std::string text) {
    // Each character goes through unsigned char because std::tolower on a negative char value is
    // undefined.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// ---- readers by member type -----------------------------------------------------------------------

// Declared up front so that the templates below find every overload.
Read read(const Json& v, WindowUrl& out);
Read read(const Json& v, Theme& out);
Read read(const Json& v, TitleBarStyle& out);
Read read(const Json& v, BackgroundThrottling& out);
Read read(const Json& v, PreventOverflow& out);
Read read(const Json& v, Color& out);
Read read(const Json& v, std::vector<std::string>& out);
Read read(const Json& v, WindowEffects& out);

Read read(const Json& v, bool& out) {
    if (!v.is_boolean()) return invalid_type(v, "a boolean");
    out = v.get<bool>();
    return {};
}

Read read(const Json& v, double& out) {
    // Any JSON number passes, so an integer such as 800 reads as 800.0.
    if (!v.is_number()) return invalid_type(v, "f64");
    out = v.get<double>();
    return {};
}

Read read(const Json& v, std::string& out) {
    if (!v.is_string()) return invalid_type(v, "a string");
    out = v.get<std::string>();
    return {};
}

Read read(const Json& v, uint8_t& out) {
    // Only integers pass, so 2.0 is an invalid type. The range test branches because an unsigned
    // value can't be below zero while a signed one can. 255 passes; 256 gives "invalid value:
    // integer `256`, expected u8", and so does -1.
    if (!v.is_number_integer()) return invalid_type(v, "u8");
    if (v.is_number_unsigned() ? v.get<uint64_t>() > 255 : v.get<int64_t>() < 0 || v.get<int64_t>() > 255)
        return std::unexpected("invalid value: integer `" + v.dump() + "`, expected u8");
    out = v.get<uint8_t>();
    return {};
}

// Absent for null; otherwise the inner type's reading.
template <class T>
Read read(const Json& v, std::optional<T>& out) {
    if (v.is_null()) {
        out.reset();
        return {};
    }
    // The inner value is read into a local, so a failed read leaves out as it was.
    T value{};
    if (auto ok = read(v, value); !ok) return ok;
    out = std::move(value);
    return {};
}

// An absolute URL of any scheme is an external address; any other text is the path of an embedded page.
Read read(const Json& v, WindowUrl& out) {
    std::string text;
    if (auto ok = read(v, text); !ok) return ok;
    if (auto url = support::Url::parse(text)) {
        // The text is kept only for App; an External value is replaced by the parser's serialised
        // href.
        out = {WindowUrl::Kind::External, url->href()};
    } else {
        out = {WindowUrl::Kind::App, std::move(text)};
    }
    return {};
}

Read read(const Json& v, Theme& out) {
    std::string text;
    if (auto ok = read(v, text); !ok) return ok;
    // The match ignores case, and any other string, such as "Blue", gives Light rather than an
    // error.
    out = lower(text) == "dark" ? Theme::Dark : Theme::Light;
    return {};
}

Read read(const Json& v, TitleBarStyle& out) {
    std::string text;
    if (auto ok = read(v, text); !ok) return ok;
    const std::string style = lower(text);
    // The same rule applies here: unknown names fall back to Visible.
    out = style == "transparent" ? TitleBarStyle::Transparent
          : style == "overlay"   ? TitleBarStyle::Overlay
                                 : TitleBarStyle::Visible;
    return {};
}

Read read(const Json& v, BackgroundThrottling& out) {
    std::string text;
    if (auto ok = read(v, text); !ok) return ok;
    // Unlike the two readers above, this match is case-sensitive and an unknown name is an error,
    // so "Suspend" fails.
    if (text == "disabled") out = BackgroundThrottling::Disabled;
    else if (text == "suspend") out = BackgroundThrottling::Suspend;
    else if (text == "throttle") out = BackgroundThrottling::Throttle;
    else return std::unexpected("unknown variant `" + text + "`, expected one of `disabled`, `suspend`, `throttle`");
    return {};
}

// Reads the member `name` of the map `v` into `out`; a missing member is an error only when `required`.
template <class T>
Read read_field(const Json& v, std::string_view name, T& out, bool required) {
    const auto it = v.find(name);
    // A member present with null is still handed to read, so it fails where the target is a plain
    // number.
    if (it == v.end()) return required ? Read(missing_field(name)) : Read();
    return read(*it, out);
}

// Two numbers of a map, such as {"x": 1, "y": 2} or {"width": 3, "height": 4}.
Read read_pair(const Json& v, std::string_view first, std::string_view second, std::pair<double, double>& out) {
    if (!v.is_object()) return invalid_type(v, "a map");
    // Both members are required, and the first failure stops the read.
    if (auto ok = read_field(v, first, out.first, true); !ok) return ok;
    return read_field(v, second, out.second, true);
}

Read read_position(const Json& v, std::optional<std::pair<double, double>>& out) {
    // out is reset first, so null and any failure both leave the position absent.
    out.reset();
    if (v.is_null()) return {};
    std::pair<double, double> position;
    if (auto ok = read_pair(v, "x", "y", position); !ok) return ok;
    out = position;
    return {};
}

// A switch, or a margin {"width", "height"} (which turns it on).
Read read(const Json& v, PreventOverflow& out) {
    if (v.is_boolean()) {
        // true or false sets only the switch and leaves no margin.
        out = {v.get<bool>(), std::nullopt};
        return {};
    }
    if (!v.is_object()) return invalid_type(v, "a boolean or a map");
    std::pair<double, double> margin;
    if (auto ok = read_pair(v, "width", "height", margin); !ok) return ok;
    // A map always turns the switch on, so {"width": 8, "height": 8} gives enabled with margin (8,
    // 8).
    out = {true, margin};
    return {};
}

// Both letter cases count; any other character makes the whole colour invalid.
std::optional<uint8_t> hex_digit(char c) {
    if (c >= '0' && c <= '9') return uint8_t(c - '0');
    if (c >= 'a' && c <= 'f') return uint8_t(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return uint8_t(c - 'A' + 10);
    return std::nullopt;
}

// "#rgb", "#rgba", "#rrggbb" or "#rrggbbaa".
Read read_hex_color(const std::string& text, Color& out) {
    const size_t digits = text.size() - 1;
    // width is the number of digits per channel. It is 1 for the short forms, where the single
    // digit serves as both the high and the low half, and 2 for the long forms.
    const size_t width = digits > 4 ? 2 : 1;
    // The digit count alone picks the form; any other count, or a missing leading '#', is invalid
    // before any digit is read.
    bool valid = text.starts_with('#') && (digits == 3 || digits == 4 || digits == 6 || digits == 8);
    std::array<uint8_t, 4> channels{0, 0, 0, 255};
    // For example, "#f0a" gives r 0xff, g 0x00 and b 0xaa with alpha kept at 255; "#ff800080"
    // gives 255, 128 and 0 with alpha 128.
    for (size_t i = 0; valid && i < digits / width; ++i) {
        const auto high = hex_digit(text[1 + i * width]);
        const auto low = hex_digit(text[1 + i * width + width - 1]);
        valid = high && low;
        if (valid) channels[i] = uint8_t(*high * 16 + *low);
    }
    if (!valid) return std::unexpected("invalid value: string " + support::quote_text(text) + ", expected a colour");
    out = {channels[0], channels[1], channels[2], channels[3]};
    return {};
}

// A colour: a hex text, [r, g, b] or [r, g, b, a], or {"red", "green", "blue", "alpha"}.
Read read(const Json& v, Color& out) {
    Color color;
    // Channels are written into a local copy through these pointers, so out changes only after
    // every channel has been read. Alpha keeps 255 when a three-element array, or a map without
    // alpha, is given.
    std::array<uint8_t*, 4> channels{&color.r, &color.g, &color.b, &color.a};
    if (v.is_string()) return read_hex_color(v.get_ref<const std::string&>(), out);
    if (v.is_array()) {
        if (v.size() != 3 && v.size() != 4)
            return std::unexpected("invalid length " + std::to_string(v.size()) + ", expected 3 or 4 channels");
        for (size_t i = 0; i < v.size(); ++i)
            if (auto ok = read(v[i], *channels[i]); !ok) return ok;
    } else if (v.is_object()) {
        // red, green and blue are required (i < 3); alpha is optional.
        const std::array<std::string_view, 4> names{"red", "green", "blue", "alpha"};
        for (size_t i = 0; i < names.size(); ++i)
            if (auto ok = read_field(v, names[i], *channels[i], i < 3); !ok) return ok;
    } else {
        return invalid_type(v, "a colour");
    }
    out = color;
    return {};
}

Read read(const Json& v, std::vector<std::string>& out) {
    if (!v.is_array()) return invalid_type(v, "a sequence");
    // The list is cleared first, so it replaces the old content rather than adding to it.
    out.clear();
    for (const auto& item : v) {
        if (auto ok = read(item, out.emplace_back()); !ok) return ok;
    }
    return {};
}

Read read(const Json& v, WindowEffects& out) {
    if (!v.is_object()) return invalid_type(v, "a map");
    WindowEffects effects;
    // effects is required; state, radius and color are optional and may be null.
    if (auto ok = read_field(v, "effects", effects.effects, true); !ok) return ok;
    if (auto ok = read_field(v, "state", effects.state, false); !ok) return ok;
    if (auto ok = read_field(v, "radius", effects.radius, false); !ok) return ok;
    if (auto ok = read_field(v, "color", effects.color, false); !ok) return ok;
    out = std::move(effects);
    return {};
}

// An absolute URL, kept in its serialised form; else the parser's message and the text.
Read read_proxy_url(const Json& v, std::optional<std::string>& out) {
    out.reset();
    std::optional<std::string> text;
    // Returns early in two cases: a failed read gives its error, and null gives success with the
    // URL absent. A value that is not a string fails as an invalid type.
    if (auto ok = read(v, text); !ok || !text) return ok;
    auto url = support::Url::parse(*text);
    // Text that does not parse is an error here, whereas the url key would take it as an App path.
    if (!url) return std::unexpected(std::string(support::url_error_message(url.error())) + ": " + support::quote_text(*text));
    out = url->href();
    return {};
}

// ---- the keys -------------------------------------------------------------------------------------

using KeyReader = Read (*)(const Json&, WindowSpec&);
// One table entry: the exact JSON key, and a plain function pointer that reads the value into its
// member.
struct Key {
    std::string_view name;
    KeyReader read;
};

// The lambdas capture nothing, so they convert to KeyReader. Overload resolution on the type of
// s.member picks the reader, which is why every overload must be declared above.
#define KAVET_WINDOW_KEY(key, member) \
    Key { key, [](const Json& v, WindowSpec& s) { return read(v, s.member); } }

// Two keys bypass the macro because the member's type alone doesn't pick the right reader.
// traffic_light_position holds a pair, for which there is no read overload, and proxyUrl must be
// parsed as a URL rather than taken as any string.
const std::array<Key, 54> KEYS{
    KAVET_WINDOW_KEY("label", label),
    KAVET_WINDOW_KEY("create", create),
    KAVET_WINDOW_KEY("url", url),
    KAVET_WINDOW_KEY("userAgent", user_agent),
    KAVET_WINDOW_KEY("dragDropEnabled", drag_drop_enabled),
    KAVET_WINDOW_KEY("center", center),
    KAVET_WINDOW_KEY("x", x),
    KAVET_WINDOW_KEY("y", y),
    KAVET_WINDOW_KEY("width", width),
    KAVET_WINDOW_KEY("height", height),
    KAVET_WINDOW_KEY("minWidth", min_width),
    KAVET_WINDOW_KEY("minHeight", min_height),
    KAVET_WINDOW_KEY("maxWidth", max_width),
    KAVET_WINDOW_KEY("maxHeight", max_height),
    KAVET_WINDOW_KEY("preventOverflow", prevent_overflow),
    KAVET_WINDOW_KEY("resizable", resizable),
    KAVET_WINDOW_KEY("maximizable", maximizable),
    KAVET_WINDOW_KEY("minimizable", minimizable),
    KAVET_WINDOW_KEY("closable", closable),
    KAVET_WINDOW_KEY("title", title),
    KAVET_WINDOW_KEY("fullscreen", fullscreen),
    KAVET_WINDOW_KEY("focus", focus),
    KAVET_WINDOW_KEY("focusable", focusable),
    KAVET_WINDOW_KEY("transparent", transparent),
    KAVET_WINDOW_KEY("maximized", maximized),
    KAVET_WINDOW_KEY("visible", visible),
    KAVET_WINDOW_KEY("decorations", decorations),
    KAVET_WINDOW_KEY("alwaysOnBottom", always_on_bottom),
    KAVET_WINDOW_KEY("alwaysOnTop", always_on_top),
    KAVET_WINDOW_KEY("visibleOnAllWorkspaces", visible_on_all_workspaces),
    KAVET_WINDOW_KEY("contentProtected", content_protected),
    KAVET_WINDOW_KEY("skipTaskbar", skip_taskbar),
    KAVET_WINDOW_KEY("windowClassname", window_classname),
    KAVET_WINDOW_KEY("theme", theme),
    KAVET_WINDOW_KEY("titleBarStyle", title_bar_style),
    Key{"trafficLightPosition", [](const Json& v, WindowSpec& s) { return read_position(v, s.traffic_light_position); }},
    KAVET_WINDOW_KEY("hiddenTitle", hidden_title),
    KAVET_WINDOW_KEY("acceptFirstMouse", accept_first_mouse),
    KAVET_WINDOW_KEY("tabbingIdentifier", tabbing_identifier),
    KAVET_WINDOW_KEY("additionalBrowserArgs", additional_browser_args),
    KAVET_WINDOW_KEY("shadow", shadow),
    KAVET_WINDOW_KEY("windowEffects", window_effects),
    KAVET_WINDOW_KEY("incognito", incognito),
    KAVET_WINDOW_KEY("parent", parent),
    Key{"proxyUrl", [](const Json& v, WindowSpec& s) { return read_proxy_url(v, s.proxy_url); }},
    KAVET_WINDOW_KEY("zoomHotkeysEnabled", zoom_hotkeys_enabled),
    KAVET_WINDOW_KEY("browserExtensionsEnabled", browser_extensions_enabled),
    KAVET_WINDOW_KEY("useHttpsScheme", use_https_scheme),
    KAVET_WINDOW_KEY("devtools", devtools),
    KAVET_WINDOW_KEY("backgroundColor", background_color),
    KAVET_WINDOW_KEY("backgroundThrottling", background_throttling),
    KAVET_WINDOW_KEY("javascriptDisabled", javascript_disabled),
    KAVET_WINDOW_KEY("allowLinkPreview", allow_link_preview),
    KAVET_WINDOW_KEY("disableInputAccessoryView", disable_input_accessory_view),
};

#undef KAVET_WINDOW_KEY

}  // namespace

std::expected<WindowSpec, std::string> read_window_spec(const nlohmann::json& value) {
    // A top level that is not an object gets no key suffix.
    if (!value.is_object()) return invalid_type(value, "a map");
    WindowSpec spec;
    // Keys are matched exactly; unknown keys are ignored. Errors come in the order of the keys above.
    for (const Key& key : KEYS) {
        const auto it = value.find(key.name);
        if (it == value.end()) continue;
        // The reader's text gets the key appended. For example, {"backgroundColor": [1, 2]} gives
        // "invalid length 2, expected 3 or 4 channels for key `backgroundColor`". Only the first
        // failing key is reported.
        if (auto ok = key.read(*it, spec); !ok) return std::unexpected(ok.error() + " for key `" + std::string(key.name) + "`");
    }
    return spec;
}

}  // namespace kavet::framework
