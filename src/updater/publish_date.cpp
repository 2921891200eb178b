/*
 * Reads and writes the publication date of an update. parse_rfc3339 checks fixed character
 * positions, reads each fixed-width number through digits, and range-checks the calendar fields
 * with days_in_month and leap. It then reads an optional fraction and the zone. publish_date_text
 * turns the result into the dialog's text form.
 */
#include "updater/publish_date.hpp"

#include <algorithm>
#include <cstdio>

#include "platform/ascii_case.hpp"
#include "platform/decimal_number.hpp"

namespace halvex::updater {
namespace {

// The count digits at `at` (no sign).
bool digits(std::string_view s, std::size_t at, std::size_t count, unsigned& value) {
    // Fails rather than reading past the end when fewer than count characters remain.
    if (at + count > s.size()) return false;
    const auto number = platform::parse_decimal<unsigned>(s.substr(at, count));
    if (number) value = *number;
    return number.has_value();
}

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(std::int64_t y, unsigned m) {
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : days[m - 1];
}

}  // namespace

std::optional<PublishDate> parse_rfc3339(std::string_view s) {
    // YYYY-MM-DDTHH:MM:SS[.frac](Z|±HH:MM)
    PublishDate d;
    unsigned year = 0;
    // The size check of 17 guarantees that positions 10, 13 and 16 exist before they are indexed;
    // "2025-01-15T14:30Z", the shortest accepted form, is exactly 17 characters.
    if (!digits(s, 0, 4, year) || s.size() < 17 || s[4] != '-' || !digits(s, 5, 2, d.month) || s[7] != '-' ||
        !digits(s, 8, 2, d.day))
        return std::nullopt;
    d.year = year;
    if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
    if (!digits(s, 11, 2, d.hour) || s[13] != ':' || !digits(s, 14, 2, d.minute)) return std::nullopt;
    std::size_t at = 16;
    // Seconds may be left out ("14:30Z"); they then count as 0.
    if (s[at] == ':') {
        if (!digits(s, 17, 2, d.second)) return std::nullopt;
        at = 19;
    }
    // Seconds may reach 60 for a leap second; the day limit follows the Gregorian rule, so
    // February 2024 has 29 days and February 2100 has 28.
    if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > days_in_month(d.year, d.month) || d.hour > 23 ||
        d.minute > 59 || d.second > 60)
        return std::nullopt;
    // A fraction is only read after explicit seconds; "14:30.5Z" is refused at the zone check.
    if (at < s.size() && s[at] == '.' && at == 19) {
        ++at;
        const std::size_t start = at;
        while (at < s.size() && platform::is_ascii_digit(s[at])) ++at;
        if (at == start) return std::nullopt;
        // Nanoseconds: the first nine digits, the rest cut off.
        std::size_t kept = std::min<std::size_t>(at - start, 9);
        std::uint32_t nanos = platform::parse_decimal<std::uint32_t>(s.substr(start, kept)).value_or(0);
        // Pads the kept digits to nine places: ".5" keeps one digit, 5, and becomes 500000000
        // nanoseconds.
        for (; kept < 9; ++kept) nanos *= 10;
        d.nanosecond = nanos;
    }
    // A zone is required; text ending after the time is refused.
    if (at >= s.size()) return std::nullopt;
    if (s[at] == 'Z' || s[at] == 'z') {
        ++at;
    } else if (s[at] == '+' || s[at] == '-') {
        unsigned oh = 0, om = 0;
        if (!digits(s, at + 1, 2, oh) || at + 3 >= s.size() || s[at + 3] != ':' || !digits(s, at + 4, 2, om) ||
            oh > 23 || om > 59)
            return std::nullopt;
        // "-05:30" gives -(5*3600 + 30*60) = -19800 seconds.
        d.offset_seconds = static_cast<std::int32_t>(oh * 3600 + om * 60) * (s[at] == '-' ? -1 : 1);
        at += 6;
    } else {
        return std::nullopt;
    }
    if (at != s.size()) return std::nullopt;
    return d;
}

// The hour is written without padding, the fraction always appears with trailing zeros trimmed
// down to one digit, and the offset is written as signed hours, minutes and seconds: nanosecond 0
// gives ".0", and offset 0 gives "+00:00:00".
std::string publish_date_text(const PublishDate& d) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s%04lld-%02u-%02u %u:%02u:%02u", d.year < 0 ? "-" : "",
                  static_cast<long long>(d.year < 0 ? -d.year : d.year), d.month, d.day, d.hour, d.minute, d.second);
    std::string out = buf;

    char frac[16];
    std::snprintf(frac, sizeof frac, "%09u", static_cast<unsigned>(d.nanosecond));
    std::string f = frac;
    while (f.size() > 1 && f.back() == '0') f.pop_back();
    out += "." + f;

    std::int32_t off = d.offset_seconds;
    const char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    std::snprintf(buf, sizeof buf, " %c%02d:%02d:%02d", sign, off / 3600, (off / 60) % 60, off % 60);
    return out + buf;
}

}  // namespace halvex::updater
