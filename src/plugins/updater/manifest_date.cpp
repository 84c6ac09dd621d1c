// RFC 3339 date-times written by hand: the one format this needs is small and fixed.
#include "plugins/updater/manifest_date.hpp"

#include <fmt/format.h>

namespace kavet::plugins::updater {

namespace {

// The Gregorian rule: 2024 and 2000 are leap years and 1900 is not, so 1900-02-29 is refused.
bool leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Callers pass a month already checked to be 1 to 12, because the table is indexed by month - 1.
int days_in_month(int year, int month) {
    static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap_year(year) ? 29 : DAYS[month - 1];
}

// Walks the text from the front; every failure names the byte it stopped at.
class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}

    size_t pos() const { return pos_; }
    bool at_end() const { return pos_ == text_.size(); }
    char peek() const { return text_[pos_]; }
    void skip() { ++pos_; }

    // Reads exactly `count` ASCII digits, with no sign and no fewer digits. With at most four
    // digits the value stays far inside int's range. On failure the cursor stays on the offending
    // byte, which the message names.
    std::expected<int, std::string> digits(int count, std::string_view what) {
        int value = 0;
        for (int i = 0; i < count; ++i) {
            if (at_end() || peek() < '0' || peek() > '9')
                return std::unexpected(fmt::format("expected a digit of the {} at byte {}, found {}", what, pos_,
                                                   found()));
            value = value * 10 + (peek() - '0');
            skip();
        }
        return value;
    }

    // One of `accepted` ("T" or "Tt"), else the message "<missing>: expected `T` at byte N, found ...".
    std::expected<void, std::string> one_of(std::string_view accepted, std::string_view missing) {
        // A match consumes one byte. The end of the text or any other byte fails without moving
        // the cursor.
        if (!at_end() && accepted.find(peek()) != std::string_view::npos) {
            skip();
            return {};
        }
        // Only the first accepted character is named, so "Tt" is reported as expected `T`.
        return std::unexpected(
            fmt::format("{}: expected `{}` at byte {}, found {}", missing, accepted.front(), pos_, found()));
    }

    // Control bytes and every byte from 0x7F up, which covers each byte of a multi-byte UTF-8
    // sequence, are shown in hex so the message stays printable.
    std::string found() const {
        if (at_end()) return "the end of the text";
        auto c = static_cast<unsigned char>(peek());
        if (c < 0x20 || c >= 0x7f) return fmt::format("the byte 0x{:02X}", c);
        return fmt::format("`{}`", peek());
    }

private:
    std::string_view text_;
    size_t pos_ = 0;
};

// Field syntax is checked before ranges, so "2025-13" fails on the missing day rather than on the
// month. The month check runs before days_in_month, which relies on it. Example: 2023-02-29 fails
// with "day 29 is out of range for 2023-02".
std::expected<void, std::string> read_date(Cursor& c, DateTime& out) {
    auto year = c.digits(4, "year");
    if (!year) return std::unexpected(year.error());
    if (auto dash = c.one_of("-", "the month is missing"); !dash) return dash;
    auto month = c.digits(2, "month");
    if (!month) return std::unexpected(month.error());
    if (auto dash = c.one_of("-", "the day is missing"); !dash) return dash;
    auto day = c.digits(2, "day");
    if (!day) return std::unexpected(day.error());
    if (*month < 1 || *month > 12) return std::unexpected(fmt::format("month {} is out of range", *month));
    if (*day < 1 || *day > days_in_month(*year, *month))
        return std::unexpected(fmt::format("day {} is out of range for {:04}-{:02}", *day, *year, *month));
    out.year = *year;
    out.month = *month;
    out.day = *day;
    return {};
}

// Seconds up to 60 pass here; whether 60 is a real leap second is decided in parse_rfc3339, once
// the offset is known.
std::expected<void, std::string> read_time(Cursor& c, DateTime& out) {
    auto hour = c.digits(2, "hour");
    if (!hour) return std::unexpected(hour.error());
    if (auto colon = c.one_of(":", "the minute is missing"); !colon) return colon;
    auto minute = c.digits(2, "minute");
    if (!minute) return std::unexpected(minute.error());
    if (auto colon = c.one_of(":", "the second is missing"); !colon) return colon;
    auto second = c.digits(2, "second");
    if (!second) return std::unexpected(second.error());
    if (*hour > 23) return std::unexpected(fmt::format("hour {} is out of range", *hour));
    if (*minute > 59) return std::unexpected(fmt::format("minute {} is out of range", *minute));
    if (*second > 60) return std::unexpected(fmt::format("second {} is out of range", *second));
    out.hour = *hour;
    out.minute = *minute;
    out.second = *second;
    // The fraction is optional, but a "." must be followed by at least one digit.
    if (!c.at_end() && c.peek() == '.') {
        c.skip();
        auto first = c.digits(1, "fraction");
        if (!first) return std::unexpected(first.error());
        // Up to nine digits are kept, and any further digits are consumed and dropped. The value
        // is then scaled to nanoseconds: ".5" gives 500000000 and ".1234567891" gives 123456789.
        uint32_t nanos = static_cast<uint32_t>(*first);
        int kept = 1;
        for (; !c.at_end() && c.peek() >= '0' && c.peek() <= '9'; c.skip()) {
            if (kept < 9) nanos = nanos * 10 + static_cast<uint32_t>(c.peek() - '0'), ++kept;
        }
        for (; kept < 9; ++kept) nanos *= 10;
        out.nanosecond = nanos;
    }
    return {};
}

std::expected<void, std::string> read_offset(Cursor& c, DateTime& out) {
    // A lowercase "z" is accepted like "Z" and leaves offset_minutes at 0.
    if (!c.at_end() && (c.peek() == 'Z' || c.peek() == 'z')) {
        c.skip();
        return {};
    }
    if (c.at_end() || (c.peek() != '+' && c.peek() != '-'))
        return std::unexpected(fmt::format("the offset is missing: expected `Z`, `+` or `-` at byte {}, found {}",
                                           c.pos(), c.found()));
    // The sign applies to the whole offset: "-05:30" gives -330, and "-00:00" gives 0, the same as
    // "Z".
    const int sign = c.peek() == '-' ? -1 : 1;
    c.skip();
    auto hours = c.digits(2, "offset hour");
    if (!hours) return std::unexpected(hours.error());
    if (auto colon = c.one_of(":", "the offset minute is missing"); !colon) return colon;
    auto minutes = c.digits(2, "offset minute");
    if (!minutes) return std::unexpected(minutes.error());
    if (*hours > 23) return std::unexpected(fmt::format("offset hour {} is out of range", *hours));
    if (*minutes > 59) return std::unexpected(fmt::format("offset minute {} is out of range", *minutes));
    out.offset_minutes = sign * (*hours * 60 + *minutes);
    return {};
}

}  // namespace

// Fields are read in a fixed order: date, "T" or "t", time, then offset, and nothing may follow.
// The first failure's message is returned unchanged.
std::expected<DateTime, std::string> parse_rfc3339(std::string_view text) {
    Cursor c(text);
    DateTime out;
    if (auto r = read_date(c, out); !r) return std::unexpected(r.error());
    if (auto t = c.one_of("Tt", "the time is missing"); !t) return std::unexpected(t.error());
    if (auto r = read_time(c, out); !r) return std::unexpected(r.error());
    if (auto r = read_offset(c, out); !r) return std::unexpected(r.error());
    if (!c.at_end())
        return std::unexpected(fmt::format("expected the end of the text at byte {}, found {}", c.pos(), c.found()));
    if (out.second == 60) {
        // A leap second exists only at the last second of a UTC day.
        const int utc_minute = ((out.hour * 60 + out.minute - out.offset_minutes) % 1440 + 1440) % 1440;
        if (utc_minute != 23 * 60 + 59) return std::unexpected("second 60 is not a leap second");
        // The date and offset stay as written. Only the second becomes the last nanosecond of
        // second 59, so a held value never has a second of 60.
        out.second = 59;
        out.nanosecond = 999'999'999;
    }
    return out;
}

// Writes an upper-case "T". The fraction appears only when nonzero, with trailing zeros removed,
// so 500000000 gives ".5".
std::string DateTime::to_rfc3339() const {
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", year, month, day, hour, minute, second);
    if (nanosecond) {
        auto fraction = fmt::format("{:09}", nanosecond);
        fraction.erase(fraction.find_last_not_of('0') + 1);
        out += "." + fraction;
    }
    if (offset_minutes == 0) return out + "Z";
    // A non-zero offset is written as sign, hours and minutes, so -330 gives "-05:30". A parsed
    // "-00:00" comes back as "Z".
    const int magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    return out + fmt::format("{}{:02}:{:02}", offset_minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
}

}  // namespace kavet::plugins::updater
