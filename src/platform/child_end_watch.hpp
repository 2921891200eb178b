#pragma once
// Watching a child of ours for its end without waiting for it: a thread of its own sleeps on
// a duplicate of the child's pidfd and calls back once the process has ended, so that its
// owner can reap it at once instead of leaving a zombie behind.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/child_process.hpp"
#include "platform/owned_thread.hpp"
#include "platform/unique_fd.hpp"
#include "platform/wake_event.hpp"

namespace halvex::platform {

class ChildEndWatch {
public:
    ChildEndWatch() : thread_("child-watch") {}
    ChildEndWatch(const ChildEndWatch&) = delete;
    ChildEndWatch& operator=(const ChildEndWatch&) = delete;
    ~ChildEndWatch() { cancel(); }

    // Calls on_ended (on the watch's thread, inside the thread guard) once the child has
    // ended, unless cancel() comes first. A watch already running is cancelled first. False
    // when the child cannot be watched (no pidfd, or no thread could be had). Not called from
    // two threads at once.
    bool watch(const ChildProcess& child, std::function<void()> on_ended);

    // Ends the watch without calling back, waiting for its thread (a callback under way is
    // let finish; from the callback itself, the thread ends after it). Never call it while
    // holding a lock the callback takes.
    void cancel();

    // The number of the last watch started (each gets the next; 0: none yet).
    std::uint64_t current() const;
    // As cancel(), but only while watch number `number` is the current one: a watch started
    // after it is left running (the one before it was waited for when that watch was started).
    void cancel_if(std::uint64_t number);

private:
    // Ends the watch whose run and wake-up were taken, and waits for its thread.
    void end(const OwnedThread::Control& run, const std::shared_ptr<WakeEvent>& wake);

    mutable std::mutex mutex_;
    OwnedThread::Control run_;  // the current watch's run, under mutex_
    // Shared with the watch's thread: raised to end the current watch; under mutex_.
    std::shared_ptr<WakeEvent> wake_;
    std::uint64_t number_ = 0;  // under mutex_
    // Declared last: ended before the rest goes.
    OwnedThread thread_;
};

}  // namespace halvex::platform
