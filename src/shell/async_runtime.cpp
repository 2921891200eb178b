#include "shell/async_runtime.hpp"
#include "platform/thread_guard.hpp"

#include <system_error>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

namespace halvex::shell {
namespace {

constexpr const char* kWorkerThreadName = "async-worker";

// A task that throws is a fatal error of its own (run_guarded: the stop sequence, then the
// report), never of the thread it ran on: the thread goes on with the next task.
std::function<void()> guarded_task(const char* thread_name, std::function<void()> fn) {
    return [thread_name, fn = std::move(fn)] { (void)platform::run_guarded(thread_name, fn); };
}

}  // namespace

AsyncRuntime::AsyncRuntime(std::size_t threads) : work_(asio::make_work_guard(io_)) {
    if (threads == 0) threads = 1;
    workers_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        auto& worker = workers_.emplace_back(std::make_unique<platform::OwnedThread>(kWorkerThreadName));
        // Each task runs guarded; what fails in the worker's own loop ends that worker.
        if (worker->start([this](const platform::OwnedThread::Control&) {
                (void)platform::run_guarded(kWorkerThreadName, [this] { io_.run(); });
            }))
            continue;
        stop();  // the workers started so far end before the runtime's parts go
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "no worker thread");
    }
}

AsyncRuntime::~AsyncRuntime() { stop(); }

void AsyncRuntime::spawn(std::function<void()> fn) { asio::post(io_, guarded_task(kWorkerThreadName, std::move(fn))); }

void AsyncRuntime::spawn_after(std::chrono::milliseconds delay, std::function<void()> fn) {
    auto timer = std::make_shared<asio::steady_timer>(io_, delay);
    timer->async_wait([timer, fn = guarded_task(kWorkerThreadName, std::move(fn))](const std::error_code& ec) {
        if (!ec) fn();
    });
}

void AsyncRuntime::spawn_on_timer(std::chrono::milliseconds delay, std::function<void()> fn) {
    try {
        // Dropped once stopped, as a worker task is.
        timer_.run_after(delay, guarded_task(kTimerThreadName, std::move(fn)));
    } catch (const std::system_error&) {
        platform::throw_failure("failed to spawn thread");
    }
}

void AsyncRuntime::stop() {
    timer_.stop();
    work_.reset();
    io_.stop();
    for (auto& worker : workers_) worker->stop();
}

}  // namespace halvex::shell
