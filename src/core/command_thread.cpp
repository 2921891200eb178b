#include "core/command_thread.hpp"

#include <thread>

#include "platform/thread_guard.hpp"
#include "platform/thread_name.hpp"

namespace halvex::core {

void CommandThread::post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (!started_) {
        started_ = true;
        std::thread([this] {
            platform::name_this_thread(name_);
            platform::run_guarded(name_, [this] { run(); });
        }).detach();
    }
    wake_.notify_one();
}

void CommandThread::run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return !jobs_.empty(); });
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

CommandThread& command_thread() {
    static auto* instance = new CommandThread("commands");
    return *instance;
}

CommandThread& lighting_command_thread() {
    static auto* instance = new CommandThread("lighting-cmds");
    return *instance;
}

}  // namespace halvex::core
