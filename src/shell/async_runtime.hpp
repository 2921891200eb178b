#pragma once
// The async task runtime: a small pool of worker threads running posted tasks and timers, and
// one timer thread for tasks that come back at intervals. Every task runs guarded: one that
// throws is reported as a fatal error (run_guarded: the stop sequence, then the report) and its
// thread goes on with the next task. A task that has a caller to answer (a command) answers
// its own failures first.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "platform/owned_thread.hpp"
#include "platform/timer_thread.hpp"

namespace halvex::shell {

class AsyncRuntime {
public:
    explicit AsyncRuntime(std::size_t threads = 4);
    ~AsyncRuntime();
    AsyncRuntime(const AsyncRuntime&) = delete;
    AsyncRuntime& operator=(const AsyncRuntime&) = delete;

    // Runs fn on a worker thread as soon as one is free.
    void spawn(std::function<void()> fn);
    // Runs fn on a worker thread once delay has passed.
    void spawn_after(std::chrono::milliseconds delay, std::function<void()> fn);
    // Runs fn on the runtime's timer thread, never on a worker, once delay has passed. Timer
    // tasks run one after another. Meant for a task that sets up its own next run from there:
    // each run then costs one wake-up of one thread, where a worker timer costs two (the
    // worker that waited for the timer hands that wait to another worker before it runs the
    // task). The timer thread starts at the first call; one that cannot start throws a failure.
    void spawn_on_timer(std::chrono::milliseconds delay, std::function<void()> fn);
    // Stops the workers and the timer thread; pending tasks are dropped. Waits for the tasks
    // under way, except its own when called from a task: that worker is joined by a later
    // stop from elsewhere, or when the runtime goes. Also done by the destructor.
    void stop();

    asio::io_context& context() { return io_; }

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::vector<std::unique_ptr<platform::OwnedThread>> workers_;
    static constexpr const char* kTimerThreadName = "async-timer";
    platform::TimerThread timer_{kTimerThreadName};
};

}  // namespace halvex::shell
