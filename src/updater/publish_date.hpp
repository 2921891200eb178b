#pragma once
// The publication date of an offered update: read from RFC 3339 text and written in the
// text form the update dialog receives ("2025-06-01 9:05:00.5 +02:00:00").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvex::updater {

// A calendar date, a time of day with nanoseconds and the offset from UTC exactly as the
// text gave them (no conversion to another offset).
struct PublishDate {
    std::int64_t year = 1970;
    unsigned month = 1, day = 1;
    unsigned hour = 0, minute = 0, second = 0;
    std::uint32_t nanosecond = 0;
    std::int32_t offset_seconds = 0;  // east of UTC positive
};

// RFC 3339 date-time ("2025-06-01T09:05:00.5+02:00", "2025-01-15T14:30:00Z"; "t", "z" and a
// blank in place of "T" accepted, and seconds may be left out). nullopt when the text is not
// one or names no real day.
std::optional<PublishDate> parse_rfc3339(std::string_view text);

std::string publish_date_text(const PublishDate& date);

}  // namespace halvex::updater
