/*
 * Turns the optional `headers` and `timeout` members of a page call's JSON arguments into request
 * options. A null `headers` counts as absent. A value of the wrong shape answers args::invalid's
 * text, naming the form that was expected.
 */
#include "plugins/updater/page_args.hpp"

#include <cstdint>

#include "framework/facilities/args.hpp"

namespace kavet::plugins::updater {

namespace args = framework::args;
using nlohmann::json;
using Headers = std::vector<http::Header>;

std::expected<std::optional<Headers>, std::string> headers_arg(const json& a) {
    const json& value = args::member(a, "headers");
    if (value.is_null()) return std::nullopt;
    Headers headers;
    // In object form a name appears at most once, and the headers follow the object's iteration
    // order. The array form keeps the page's order and lets a name repeat.
    if (value.is_object()) {
        for (const auto& [name, text] : value.items()) {
            if (!text.is_string()) return args::invalid("headers", "header values that are strings");
            headers.emplace_back(name, text.get<std::string>());
        }
        return headers;
    }
    if (!value.is_array()) return args::invalid("headers", "an object of header names and values");
    for (const json& pair : value) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
            return args::invalid("headers", "[name, value] pairs of strings");
        headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
    return headers;
}

// The outer result carries the range error and the inner optional the absence. A given 0 passes
// through as a zero duration.
std::expected<std::optional<std::chrono::milliseconds>, std::string> timeout_arg(const json& a) {
    auto ms = args::optional_unsigned(a, "timeout", uint64_t(INT32_MAX));
    if (!ms) return std::unexpected(ms.error());
    if (!*ms) return std::nullopt;
    return std::chrono::milliseconds(**ms);
}

}  // namespace kavet::plugins::updater
