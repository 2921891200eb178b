#pragma once
// A descriptor a poll or a main loop can watch: readable from the first raise() until clear().
// Raised from any thread; raising it again before it is cleared changes nothing.
#include "platform/unique_fd.hpp"

namespace halvex::platform {

class WakeEvent {
public:
    // Not valid when the system gives no descriptor (errno tells why).
    WakeEvent();

    bool valid() const { return fd_.valid(); }
    int fd() const { return fd_.get(); }
    void raise() const;
    void clear() const;

private:
    UniqueFd fd_;
};

}  // namespace halvex::platform
