#pragma once
// The one thread that does the lighting's background work: the first build of the state and
// the background applies. Asking for work never waits for it (the telemetry loop asks on its
// own thread, and never waits for a push or for a thread to end); work asked for while the
// thread is busy is done once, after what it does now, a build before an apply. The worker's
// owner (the lighting statics) ends the thread and waits for it.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

#include "platform/owned_thread.hpp"

namespace halvex::argb {

class LightingWorker {
public:
    // In the order the worker does them when both are asked for.
    enum class Job : std::size_t { FirstBuild = 0, Apply = 1 };

    // apply_in_flight is true from a request for an apply until the worker has done the last
    // one asked for.
    explicit LightingWorker(std::atomic<bool>& apply_in_flight)
        : apply_in_flight_(apply_in_flight), thread_("lighting-work") {}
    // Ends the thread once the job under way is done; jobs not begun are dropped. On the
    // worker's own thread its thread ends after the job (see OwnedThread).
    ~LightingWorker();
    LightingWorker(const LightingWorker&) = delete;
    LightingWorker& operator=(const LightingWorker&) = delete;

    // Asks for the job (its body replaces one still waiting) and returns at once; the thread
    // starts on the first request. A thread that cannot be made throws a failure. After the
    // worker has been stopped, nothing is done.
    void request(Job job, std::function<void()> body);
    // Returns once nothing is asked for or under way; at once on the worker's own thread.
    void await_idle();

private:
    void loop(const platform::OwnedThread::Control& control);

    std::atomic<bool>& apply_in_flight_;
    std::mutex mutex_;
    std::condition_variable changed_;  // the worker went idle, or it stops
    std::array<std::function<void()>, 2> waiting_;  // under mutex_
    bool busy_ = false;                             // under mutex_: a job is under way
    bool stopping_ = false;                         // under mutex_
    bool started_ = false;                          // under mutex_
    // Declared last: ended before what it works with goes.
    platform::OwnedThread thread_;
};

}  // namespace halvex::argb
