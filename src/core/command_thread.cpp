#include "core/command_thread.hpp"

#include <thread>

#include "platform/thread_guard.hpp"
#include "platform/thread_name.hpp"

namespace halvex::core {

void CommandThread::post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    jobs_.push_back(std::move(job));
    if (!started_) {
        started_ = true;
        thread_ = std::thread([this] {
            platform::name_this_thread(name_);
            platform::run_guarded(name_, [this] { run(); });
        });
    }
    wake_.notify_one();
}

void CommandThread::stop() {
    std::thread thread;
    std::deque<std::function<void()>> dropped;  // let go outside the lock
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(jobs_);
        thread = std::move(thread_);
    }
    wake_.notify_all();
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id()) thread.detach();
    else thread.join();
}

void CommandThread::run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_) return;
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
