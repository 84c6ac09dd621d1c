/*
 * Builds the texts of reading failures: a phrase naming a JSON value's kind, for invalid-type
 * messages, and the reader of an absolute URL, whose failure carries the parser's message and the
 * quoted input.
 */
#include "plugins/updater/settings_json.hpp"

namespace kavet::plugins::updater {

template <typename Json>
std::string unexpected_text(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (value.template get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
        case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
        case Json::value_t::string: return "string " + support::quote_text(value.template get_ref<const std::string&>());
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        case Json::value_t::binary: return "byte array";
        // A discarded value, and any kind not listed above, falls out of the switch and is named
        // "unit value".
        case Json::value_t::discarded: break;
    }
    return "unit value";
}

// These instantiations match the extern declarations, so other files link to them instead of
// compiling their own.
template std::string unexpected_text(const nlohmann::json&);
template std::string unexpected_text(const nlohmann::ordered_json&);

std::expected<support::Url, ReadError> read_absolute_url(std::string_view text) {
    auto url = support::Url::parse(text);
    if (!url) {
        return std::unexpected(
            ReadError{std::string(support::url_error_message(url.error())) + ": " + support::quote_text(text)});
    }
    return std::move(*url);
}

}  // namespace kavet::plugins::updater
