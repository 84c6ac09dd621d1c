/*
 * Reads typed arguments out of a page call's JSON object. member gives the raw value, with null
 * for anything absent, and as_unsigned accepts whole non-negative numbers of every JSON number
 * type. The optional_ readers turn null into none and a wrong type into the invalid() text, and
 * the required readers call them and refuse none as well.
 */
#include "framework/facilities/args.hpp"

namespace kavet::framework::args {

namespace {
// A lasting null, so member can hand back a reference both for absent members and for args that
// are not an object.
const nlohmann::json NULL_VALUE;
}

const nlohmann::json& member(const nlohmann::json& args, std::string_view name) {
    if (!args.is_object()) return NULL_VALUE;
    auto it = args.find(name);
    return it == args.end() ? NULL_VALUE : *it;
}

std::unexpected<std::string> invalid(std::string_view name, std::string_view what) {
    return std::unexpected("invalid argument `" + std::string(name) + "`: expected " + std::string(what));
}

std::optional<uint64_t> as_unsigned(const nlohmann::json& value) {
    if (value.is_number_unsigned()) return value.get<uint64_t>();
    if (value.is_number_integer()) {
        const auto n = value.get<int64_t>();
        if (n >= 0) return uint64_t(n);
    }
    if (value.is_number_float()) {
        // Page numbers are doubles: a whole, non-negative value is taken as it is.
        const double d = value.get<double>();
        // The upper bound is 2^53, beyond which doubles no longer hold every whole number; the
        // round trip through uint64_t rejects fractions, so 3.0 gives 3 while 2.5 and -1.0 give
        // none.
        if (d >= 0 && d <= 9007199254740992.0 && d == static_cast<double>(static_cast<uint64_t>(d)))
            return static_cast<uint64_t>(d);
    }
    return std::nullopt;
}

std::expected<std::optional<std::string>, std::string> optional_text(const nlohmann::json& args, std::string_view name) {
    const auto& value = member(args, name);
    if (value.is_null()) return std::nullopt;
    if (!value.is_string()) return invalid(name, "a string");
    return value.get<std::string>();
}

std::expected<std::string, std::string> text(const nlohmann::json& args, std::string_view name) {
    auto value = optional_text(args, name);
    if (!value) return std::unexpected(value.error());
    // Absent and null both end here, so a missing argument reads as "invalid argument `path`:
    // expected a string".
    if (!*value) return invalid(name, "a string");
    return std::move(**value);
}

std::expected<std::optional<uint64_t>, std::string> optional_unsigned(const nlohmann::json& args, std::string_view name,
                                                                      uint64_t max) {
    const auto& value = member(args, name);
    if (value.is_null()) return std::nullopt;
    const std::string what = "an unsigned integer up to " + std::to_string(max);
    auto n = as_unsigned(value);
    // With max UINT32_MAX, 5000000000 is refused, and the message names that bound.
    if (!n || *n > max) return invalid(name, what);
    return *n;
}

std::expected<uint64_t, std::string> unsigned_number(const nlohmann::json& args, std::string_view name, uint64_t max) {
    auto value = optional_unsigned(args, name, max);
    if (!value) return std::unexpected(value.error());
    if (!*value) return invalid(name, "an unsigned integer up to " + std::to_string(max));
    return **value;
}

std::expected<std::optional<bool>, std::string> optional_boolean(const nlohmann::json& args, std::string_view name) {
    const auto& value = member(args, name);
    if (value.is_null()) return std::nullopt;
    if (!value.is_boolean()) return invalid(name, "a boolean");
    return value.get<bool>();
}

std::expected<bool, std::string> boolean(const nlohmann::json& args, std::string_view name) {
    auto value = optional_boolean(args, name);
    if (!value) return std::unexpected(value.error());
    if (!*value) return invalid(name, "a boolean");
    return **value;
}

}  // namespace kavet::framework::args
