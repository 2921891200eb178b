#include "platform/local_time.hpp"

#include <time.h>

namespace halvex::platform {

TimeOfDay local_time_of_day(std::time_t seconds_since_epoch) {
    struct tm local {};
    if (::localtime_r(&seconds_since_epoch, &local) == nullptr) return {};
    // A leap second reads as the last second of its minute.
    const unsigned seconds = local.tm_sec > 59 ? 59u : static_cast<unsigned>(local.tm_sec);
    return {static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min), seconds};
}

}  // namespace halvex::platform
