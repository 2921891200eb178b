#pragma once
// Watching a child of ours for its end without waiting for it: a thread of its own sleeps on
// a duplicate of the child's pidfd and calls back once the process has ended, so that its
// owner can reap it at once instead of leaving a zombie behind.
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/child_process.hpp"
#include "platform/unique_fd.hpp"

namespace halvex::platform {

class ChildEndWatch {
public:
    ChildEndWatch() = default;
    ChildEndWatch(const ChildEndWatch&) = delete;
    ChildEndWatch& operator=(const ChildEndWatch&) = delete;
    ~ChildEndWatch() { cancel(); }

    // Calls on_ended (on the watch's thread, inside the thread guard) once the child has
    // ended, unless cancel() comes first. A watch already running is cancelled first. False
    // when the child cannot be watched (no pidfd, or no thread could be had).
    bool watch(const ChildProcess& child, std::function<void()> on_ended);

    // Ends the watch without calling back, waiting for its thread (a callback under way is
    // let finish). Never call it while holding a lock the callback takes.
    void cancel();

    // The number of the last watch started (each gets the next; 0: none yet).
    std::uint64_t current() const;
    // As cancel(), but only while watch number `number` is the current one and still has its
    // thread here: a watch started after it is left running (the one before it was waited for
    // when that watch was started).
    void cancel_if(std::uint64_t number);

private:
    // Takes the thread and the wake-up under the lock when still_wanted() says so there, then
    // ends the watch and waits for its thread.
    void cancel_taken(const std::function<bool()>& still_wanted);

    mutable std::mutex mutex_;
    std::thread thread_;
    UniqueFd wake_;  // an eventfd: written to end the watch
    std::uint64_t number_ = 0;
};

}  // namespace halvex::platform
