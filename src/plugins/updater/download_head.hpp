// What a package download reads from the answer's head: the status text of a failed download and
// the package size the answer announces.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "plugins/updater/http_head.hpp"

namespace kavet::plugins::updater {

// The standard reason phrase of an HTTP status, or "<unknown status code>".
std::string_view reason_phrase(long status);

// The package size: Content-Length (name in any case) when it is visible ASCII and reads as an
// unsigned 64-bit decimal number with one optional leading "+"; unknown for a body that was decoded.
std::optional<uint64_t> package_total(const http::ResponseHead& head);

}  // namespace kavet::plugins::updater
