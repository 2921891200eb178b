#include "platform/request_thread.hpp"

#include <system_error>

#include "platform/thread_name.hpp"

namespace halvex::platform {

RequestThread::RequestThread(std::string name, std::function<void()> job)
    : name_(std::move(name)), job_(std::move(job)) {}

RequestThread::~RequestThread() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool RequestThread::request() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread([this] { serve(); });
            } catch (const std::system_error&) {
                return false;
            }
            ++started_;
        }
        pending_ = true;
    }
    wake_.notify_one();
    return true;
}

std::uint64_t RequestThread::threads_started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

void RequestThread::serve() {
    name_this_thread(name_);
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return pending_ || stopping_; });
        if (stopping_) return;
        pending_ = false;
        lock.unlock();
        job_();
        lock.lock();
    }
}

}  // namespace halvex::platform
