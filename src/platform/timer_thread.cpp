#include "platform/timer_thread.hpp"

#include <system_error>
#include <utility>

namespace halvex::platform {

TimerThread::TimerThread(std::string name) : thread_(std::move(name)) {}

TimerThread::~TimerThread() { stop(); }

bool TimerThread::run_after(std::chrono::milliseconds delay, std::function<void()> fn) {
    const Clock::time_point due = Clock::now() + delay;
    bool earliest = false;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        if (started_ == 0) {
            // The thread looks at the tasks before it first waits: the one given here is not missed.
            if (!thread_.start([this](const OwnedThread::Control& control) { serve(control); }))
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                        "no thread for the timer");
            ++started_;
        }
        // Equal times keep their order: a multimap puts a new key after the equal ones.
        auto placed = tasks_.emplace(due, std::move(fn));
        earliest = placed == tasks_.begin();
    }
    // Only a new earliest task moves the thread's wake-up time; one given while the thread does
    // not wait is kept for its next wait.
    if (earliest) thread_.wake();
    return true;
}

void TimerThread::stop() {
    std::multimap<Clock::time_point, std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(tasks_);
    }
    // From a task of its own the thread is only asked to end; it is joined from elsewhere.
    thread_.close();
    // The dropped tasks go outside the lock: what they hold may give tasks of its own.
    dropped.clear();
}

std::uint64_t TimerThread::threads_started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

void TimerThread::serve(const OwnedThread::Control& control) {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (tasks_.empty()) {
            lock.unlock();
            if (!control.wait()) return;
            lock.lock();
            continue;
        }
        auto first = tasks_.begin();
        if (Clock::now() < first->first) {
            const Clock::time_point due = first->first;
            lock.unlock();
            if (!control.wait_until(due)) return;
            lock.lock();
            continue;
        }
        std::function<void()> task = std::move(first->second);
        tasks_.erase(first);
        lock.unlock();
        task();
        task = nullptr;  // what it holds goes before the lock is taken again
        lock.lock();
    }
}

}  // namespace halvex::platform
