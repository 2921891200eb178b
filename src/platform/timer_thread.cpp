#include "platform/timer_thread.hpp"

#include <utility>
#include <vector>

#include "platform/thread_name.hpp"

namespace halvex::platform {

TimerThread::TimerThread(std::string name) : name_(std::move(name)) {}

TimerThread::~TimerThread() { stop(); }

bool TimerThread::run_after(std::chrono::milliseconds delay, std::function<void()> fn) {
    const Clock::time_point due = Clock::now() + delay;
    bool earliest = false;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        if (!thread_.joinable()) {
            thread_ = std::thread([this] { serve(); });
            ++started_;
        }
        // Equal times keep their order: a multimap puts a new key after the equal ones.
        auto placed = tasks_.emplace(due, std::move(fn));
        earliest = placed == tasks_.begin();
    }
    // Only a new earliest task moves the thread's wake-up time. From a task of the thread
    // nobody waits, and the notice costs no system call.
    if (earliest) wake_.notify_one();
    return true;
}

void TimerThread::stop() {
    std::multimap<Clock::time_point, std::function<void()>> dropped;
    std::thread ending;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(tasks_);
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) ending = std::move(thread_);
    }
    wake_.notify_all();
    if (ending.joinable()) ending.join();
    // The dropped tasks go outside the lock: what they hold may give tasks of its own.
    dropped.clear();
}

std::uint64_t TimerThread::threads_started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

void TimerThread::serve() {
    name_this_thread(name_);
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (tasks_.empty()) {
            wake_.wait(lock);
            continue;
        }
        auto first = tasks_.begin();
        if (Clock::now() < first->first) {
            wake_.wait_until(lock, first->first);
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
