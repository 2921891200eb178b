#pragma once
// Watching a child of ours for its end without waiting for it: a thread of its own sleeps on
// a duplicate of the child's pidfd and calls back once the process has ended, so that its
// owner can reap it at once instead of leaving a zombie behind.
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

private:
    std::mutex mutex_;
    std::thread thread_;
    UniqueFd wake_;  // an eventfd: written to end the watch
};

}  // namespace halvex::platform
