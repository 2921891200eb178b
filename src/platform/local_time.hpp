#pragma once
// The local time of day of a moment, in the time zone the system and TZ name.
#include <ctime>

namespace halvex::platform {

struct TimeOfDay {
    unsigned hours = 0;
    unsigned minutes = 0;
    unsigned seconds = 0;
};

// The local time of day of a moment given in seconds since 1970 (UTC); midnight for a moment
// that the C library cannot convert.
TimeOfDay local_time_of_day(std::time_t seconds_since_epoch);

}  // namespace halvex::platform
