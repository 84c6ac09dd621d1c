// Reading a page call's arguments: each reader names the argument and what it expected when the page
// sent something else, so that a refused call says what was wrong.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kavet::framework::args {

using Read = std::expected<void, std::string>;

// The member `name` of `args`; null (and absent) when the page left it out.
const nlohmann::json& member(const nlohmann::json& args, std::string_view name);

// "invalid argument `name`: expected <what>"
std::unexpected<std::string> invalid(std::string_view name, std::string_view what);

// A whole, non-negative number (as JSON text or as a whole double from a page), or nothing.
std::optional<uint64_t> as_unsigned(const nlohmann::json& value);

std::expected<std::string, std::string> text(const nlohmann::json& args, std::string_view name);
std::expected<std::optional<std::string>, std::string> optional_text(const nlohmann::json& args, std::string_view name);
std::expected<uint64_t, std::string> unsigned_number(const nlohmann::json& args, std::string_view name,
                                                     uint64_t max = UINT64_MAX);
std::expected<std::optional<uint64_t>, std::string> optional_unsigned(const nlohmann::json& args, std::string_view name,
                                                                      uint64_t max = UINT64_MAX);
std::expected<bool, std::string> boolean(const nlohmann::json& args, std::string_view name);
std::expected<std::optional<bool>, std::string> optional_boolean(const nlohmann::json& args, std::string_view name);

}  // namespace kavet::framework::args
