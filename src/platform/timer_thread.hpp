#pragma once
// One thread that runs tasks at their times, one after another, earliest first (tasks due at
// the same time in the order they were given). It sleeps until the earliest time and runs the
// task itself, so a task that sets up its own next run from there (a periodic loop) costs the
// process one wake-up per run. Started at the first task, on an owned thread (its start, its
// waits, its stop and its join). stop() (also done by the destructor) drops the tasks not yet
// run, lets the running one finish and ends the thread.
// A task must not throw, and must not destroy the object it runs on.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "platform/owned_thread.hpp"

namespace halvex::platform {

class TimerThread {
public:
    explicit TimerThread(std::string name);
    ~TimerThread();
    TimerThread(const TimerThread&) = delete;
    TimerThread& operator=(const TimerThread&) = delete;

    // Runs fn on the thread once delay has passed. False once stopped (fn is dropped).
    // Throws std::system_error when the thread cannot be started.
    bool run_after(std::chrono::milliseconds delay, std::function<void()> fn);

    // Drops the tasks not yet run; from another thread also waits for the running task and
    // the thread's end. Called by a task of the thread itself, the thread ends after that task.
    void stop();

    // How many threads were started so far (one for the object's whole life).
    std::uint64_t threads_started() const;

private:
    using Clock = OwnedThread::Clock;
    void serve(const OwnedThread::Control& control);

    mutable std::mutex mutex_;
    std::multimap<Clock::time_point, std::function<void()>> tasks_;
    bool stopping_ = false;
    std::uint64_t started_ = 0;
    // Declared last: ended before the tasks it runs go.
    OwnedThread thread_;
};

}  // namespace halvex::platform
