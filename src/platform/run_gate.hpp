#pragma once
// A gate for work that other threads start and one owner ends: work runs through the gate
// until it is closed, and close() waits for the work running at that moment, so that once it
// returns nothing of that work runs or starts any more. Work running through the gate may
// close it itself: the close then takes effect when that work returns.
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace halvex::platform {

class RunGate {
public:
    // Runs fn unless the gate is closed; answers whether it ran. One work at a time.
    bool run(const std::function<void()>& fn);
    // Closes the gate, after the work running now (on another thread) has returned.
    void close();
    bool closed() const;

private:
    mutable std::mutex mutex_;
    bool closed_ = false;  // under mutex_
    std::atomic<std::thread::id> running_on_{};
};

}  // namespace halvex::platform
