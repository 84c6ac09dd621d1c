// The release manifest's publication date: an RFC 3339 date-time ("2025-01-31T10:00:00Z",
// "2025-01-31t10:00:00.5+02:00"), read strictly, with a message that says what is wrong and where.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kavet::plugins::updater {

struct DateTime {
    int year = 0;  // 0 to 9999
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;           // a leap second (23:59:60 UTC) is held as 59.999999999
    uint32_t nanosecond = 0;  // fractions beyond nine digits are cut off
    int offset_minutes = 0;   // east of UTC; "Z" and "-00:00" are 0

    // "2025-01-31T10:00:00Z", "2025-01-31T10:00:00.5+02:00"
    std::string to_rfc3339() const;
    friend bool operator==(const DateTime&, const DateTime&) = default;
};

// Reads `text` as an RFC 3339 date-time; the error is a message such as
// "the time is missing: expected `T` at byte 10, found the end of the text".
std::expected<DateTime, std::string> parse_rfc3339(std::string_view text);

}  // namespace kavet::plugins::updater
