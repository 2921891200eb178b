#pragma once
// The pauses of a schedule that tries again later each time something fails: the first pause,
// then each one twice the one before, up to a bound, and back to the first once the thing
// worked. The OpenRGB connection watch's looks for a server, the starts again of the internal
// server and the lighting catalog's refreshes go by it.
#include <chrono>

namespace halvex::platform {

class DoublingBackoff {
public:
    using milliseconds = std::chrono::milliseconds;

    // A bound below the first pause is the first pause. A first pause of 0 is followed by 1 ms.
    DoublingBackoff(milliseconds first, milliseconds limit);

    // The pause to wait now.
    milliseconds pause() const { return pause_; }
    // Answers the pause to wait now, and makes the next one twice as long (at most the bound).
    milliseconds take();
    // The next pause is the first one again.
    void reset() { pause_ = first_; }

    milliseconds first() const { return first_; }
    milliseconds limit() const { return limit_; }

private:
    milliseconds first_, limit_, pause_;
};

}  // namespace halvex::platform
