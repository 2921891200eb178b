#include "platform/wake_event.hpp"

#include <sys/eventfd.h>

#include <cstdint>

namespace halvex::platform {

WakeEvent::WakeEvent() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void WakeEvent::raise() const {
    const std::uint64_t one = 1;
    // Only a counter at its limit refuses the write, and that counter is raised already.
    (void)!::write(fd_.get(), &one, sizeof one);
}

void WakeEvent::clear() const {
    std::uint64_t count = 0;
    (void)!::read(fd_.get(), &count, sizeof count);
}

}  // namespace halvex::platform
