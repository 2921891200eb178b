#pragma once
// Work handed to the main thread from any thread: kept in order under a lock of ours, with a
// wake event the main loop watches. The work itself is run by the main loop's owner between
// the loop's turns (HostedApp), never inside the library's dispatch: whatever it shares with
// other threads is ordered by this queue's lock alone, and the race check sees that order.
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "platform/wake_event.hpp"

namespace halvex::shell {

// Hands work to the main thread (a host's run_on_main).
using PostToMain = std::function<void(std::function<void()>)>;

class MainThreadQueue {
public:
    using Work = std::function<void()>;

    // Throws std::system_error when the system gives no wake event.
    MainThreadQueue();

    // Any thread; the wake event is raised.
    void post(Work work);
    // The oldest work posted, taken from the queue; none when it is empty. The wake event is
    // cleared with the last.
    std::optional<Work> next();
    std::size_t pending();
    int wake_fd() const { return wake_.fd(); }

private:
    platform::WakeEvent wake_;
    std::mutex mutex_;
    std::deque<Work> posted_;
};

}  // namespace halvex::shell
