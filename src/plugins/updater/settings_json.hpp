// Texts and small helpers shared by the settings reader and the release manifest reader: the
// "invalid type: ..., expected ..." family of messages and the error value both readers return.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/diagnostic.hpp"
#include "support/url.hpp"

namespace kavet::plugins::updater {

// A reading failure: the reader's message, in the diagnostic form Error("message").
struct ReadError {
    std::string message;
    support::Diag diag() const { return support::Diag::tuple("Error", {support::Diag::text(message)}); }
};

// What a JSON value is, as the messages name it: "integer `5`", "string \"x\"", "boolean `true`",
// "floating point `1.5`", "null", "sequence", "map".
template <typename Json>
std::string unexpected_text(const Json& value);

// "invalid type: integer `5`, expected a string"
template <typename Json>
ReadError invalid_type(const Json& value, std::string_view expected) {
    return {"invalid type: " + unexpected_text(value) + ", expected " + std::string(expected)};
}

inline ReadError missing_field(std::string_view name) { return {"missing field `" + std::string(name) + "`"}; }
inline ReadError duplicate_field(std::string_view name) {
    return {"duplicate field `" + std::string(name) + "`"};
}

// The recognised fields of one object read so far, so that a second occurrence can fail.
class SeenFields {
public:
    // False when `name` was seen before.
    bool first_time(std::string_view name) {
        for (const auto& seen : names_)
            if (seen == name) return false;
        names_.emplace_back(name);
        return true;
    }

private:
    std::vector<std::string> names_;
};

// An absolute URL from a text; else the parser's message, ": " and the text in double quotes
// ("relative URL without a base: \"example.com\"").
std::expected<support::Url, ReadError> read_absolute_url(std::string_view text);

extern template std::string unexpected_text(const nlohmann::json&);
extern template std::string unexpected_text(const nlohmann::ordered_json&);

}  // namespace kavet::plugins::updater
