#include "core/command_thread.hpp"

#include <thread>

#include "platform/thread_guard.hpp"
#include "platform/thread_name.hpp"

namespace halvex::core {

void CommandThread::post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    enqueue(std::move(job));
}

CommandThread::PostResult CommandThread::try_post(std::function<void()>&& job) {
    std::lock_guard lock(mutex_);
    if (stopping_) return PostResult::stopped;
    if (max_jobs_ != 0 && jobs_.size() + (running_job_ ? 1 : 0) >= max_jobs_) return PostResult::full;
    enqueue(std::move(job));
    return PostResult::queued;
}

void CommandThread::enqueue(std::function<void()> job) {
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
            running_job_ = true;
        }
        job();
        job = nullptr;  // what it holds (its reply) goes before the next one counts as room
        std::lock_guard lock(mutex_);
        running_job_ = false;
    }
}

CommandThread& command_thread() {
    static auto* instance = new CommandThread("commands");
    return *instance;
}

CommandThread& lighting_command_thread() {
    static auto* instance = new CommandThread("lighting-cmds", MAX_WAITING_LIGHTING_COMMANDS);
    return *instance;
}

std::string lighting_commands_full_text(const std::string& command) {
    return "Too many lighting commands are waiting for the lighting hardware (at most " +
           std::to_string(MAX_WAITING_LIGHTING_COMMANDS) + "): " + command + " was not run";
}

std::string lighting_commands_stopped_text(const std::string& command) {
    return "The lighting commands have stopped (the program is closing): " + command + " was not run";
}

}  // namespace halvex::core
