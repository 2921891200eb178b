#include "platform/doubling_backoff.hpp"

#include <algorithm>

namespace halvex::platform {

DoublingBackoff::DoublingBackoff(milliseconds first, milliseconds limit)
    : first_(std::max(first, milliseconds(0))), limit_(std::max(limit, first_)), pause_(first_) {}

DoublingBackoff::milliseconds DoublingBackoff::take() {
    const milliseconds now = pause_;
    // Doubled only below the bound's half: twice a pause near the clock's end would overflow.
    pause_ = now > limit_ / 2 ? limit_ : std::min(std::max(now * 2, milliseconds(1)), limit_);
    return now;
}

}  // namespace halvex::platform
