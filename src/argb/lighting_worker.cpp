#include "argb/lighting_worker.hpp"

#include <system_error>
#include <utility>

#include "platform/thread_guard.hpp"
#include "platform/thread_name.hpp"

namespace halvex::argb {

LightingWorker::~LightingWorker() {
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        thread = std::move(thread_);
    }
    changed_.notify_all();
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id()) thread.detach();
    else thread.join();
}

void LightingWorker::request(Job job, std::function<void()> body) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        waiting_[static_cast<std::size_t>(job)] = std::move(body);
        if (job == Job::Apply) apply_in_flight_.store(true);
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread([this] {
                    platform::name_this_thread("lighting-work");
                    loop();
                });
            } catch (const std::system_error&) {
                platform::throw_failure("failed to spawn thread");
            }
        }
    }
    changed_.notify_all();
}

void LightingWorker::await_idle() {
    std::unique_lock lock(mutex_);
    if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) return;
    changed_.wait(lock, [&] { return stopping_ || (!busy_ && !waiting_[0] && !waiting_[1]); });
}

void LightingWorker::loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || waiting_[0] || waiting_[1]; });
        if (stopping_) return;
        const Job job = waiting_[0] ? Job::FirstBuild : Job::Apply;
        std::function<void()> body = std::exchange(waiting_[static_cast<std::size_t>(job)], nullptr);
        busy_ = true;
        lock.unlock();
        (void)platform::run_guarded(job == Job::FirstBuild ? "argb_state_build" : "apply_worker", body);
        // The body (and what it holds) goes before the worker says it is idle.
        body = nullptr;
        lock.lock();
        busy_ = false;
        if (job == Job::Apply && !waiting_[static_cast<std::size_t>(Job::Apply)]) apply_in_flight_.store(false);
        changed_.notify_all();
    }
}

}  // namespace halvex::argb
