#include "platform/request_thread.hpp"

#include <chrono>
#include <system_error>

namespace halvex::platform {

RequestThread::RequestThread(std::string name, std::function<void()> job)
    : job_(std::move(job)), thread_(std::move(name)) {}

bool RequestThread::request() {
    std::lock_guard lock(mutex_);
    if (pending_) return true;  // the run already given has not started: it serves this request too
    try {
        if (!thread_.run_after(std::chrono::milliseconds(0), [this] { run_job(); })) return false;
    } catch (const std::system_error&) {
        return false;
    }
    pending_ = true;
    return true;
}

void RequestThread::run_job() {
    {
        std::lock_guard lock(mutex_);
        pending_ = false;
    }
    job_();
}

}  // namespace halvex::platform
