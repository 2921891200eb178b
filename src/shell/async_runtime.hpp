#pragma once
// The async task runtime: a small pool of worker threads running posted tasks and timers.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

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
    // Stops the workers; pending tasks are dropped. Also done by the destructor.
    void stop();

    asio::io_context& context() { return io_; }

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::vector<std::thread> workers_;
};

}  // namespace halvex::shell
