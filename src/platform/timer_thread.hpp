#pragma once
// One thread that runs tasks at their times, one after another, earliest first (tasks due at
// the same time in the order they were given). It sleeps until the earliest time and runs the
// task itself, so a task that sets up its own next run from there (a periodic loop) costs the
// process one wake-up per run. Started at the first task. stop() (also done by the
// destructor) drops the tasks not yet run, lets the running one finish and ends the thread.
// A task must not throw, and must not destroy the object it runs on.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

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
    using Clock = std::chrono::steady_clock;
    void serve();

    const std::string name_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::multimap<Clock::time_point, std::function<void()>> tasks_;
    bool stopping_ = false;
    std::uint64_t started_ = 0;
    std::thread thread_;
};

}  // namespace halvex::platform
