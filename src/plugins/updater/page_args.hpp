// The request options a page may pass to the updater's check and download commands:
//   headers: { name: value, ... } or [[name, value], ...], each name and value a string;
//   timeout: whole milliseconds from 0 to 2^31 - 1.
// Each reader answers nothing when the page left the option out, and the page's error text when the
// option is malformed.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugins/updater/http_head.hpp"

namespace kavet::plugins::updater {

std::expected<std::optional<std::vector<http::Header>>, std::string> headers_arg(const nlohmann::json& args);
std::expected<std::optional<std::chrono::milliseconds>, std::string> timeout_arg(const nlohmann::json& args);

}  // namespace kavet::plugins::updater
