#include "core/command_thread.hpp"

#include "platform/thread_guard.hpp"

namespace halvex::core {

void CommandThread::post(std::function<void()> job) {
    bool start = false;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        start = enqueue(std::move(job));
    }
    start_or_wake(start);
}

CommandThread::PostResult CommandThread::try_post(std::function<void()>&& job) {
    bool start = false;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return PostResult::stopped;
        if (max_jobs_ != 0 && jobs_.size() + (running_job_ ? 1 : 0) >= max_jobs_) return PostResult::full;
        start = enqueue(std::move(job));
    }
    start_or_wake(start);
    return PostResult::queued;
}

bool CommandThread::enqueue(std::function<void()> job) {
    jobs_.push_back(std::move(job));
    if (started_) return false;
    started_ = true;
    return true;
}

void CommandThread::start_or_wake(bool start) {
    if (!start) {
        thread_.wake();
        return;
    }
    // The thread takes what is queued before it first waits: no job waits for a wake-up given
    // before it started.
    if (thread_.start([this](const platform::OwnedThread::Control& control) {
            platform::run_guarded(name_, [&] { run(control); });
        }))
        return;
    if (thread_.closed()) return;  // stopped meanwhile: the jobs are dropped
    {
        std::lock_guard lock(mutex_);
        started_ = false;
    }
    platform::throw_failure("failed to spawn thread");
}

void CommandThread::stop() {
    std::deque<std::function<void()>> dropped;  // let go outside the lock
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(jobs_);
    }
    thread_.close();
}

void CommandThread::run(const platform::OwnedThread::Control& control) {
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            if (!jobs_.empty()) {
                job = std::move(jobs_.front());
                jobs_.pop_front();
                running_job_ = true;
            }
        }
        if (!job) {
            if (!control.wait()) return;
            continue;
        }
        // A job answers its own failures (a command's error goes to its caller). What still
        // escapes one is a fatal error of this thread, reported as such, and the next job runs:
        // the jobs queued behind it are never left without an answer.
        (void)platform::run_guarded(name_, job);
        job = nullptr;  // what it holds (its reply) goes before the next one counts as room
        std::lock_guard lock(mutex_);
        running_job_ = false;
    }
}

CommandThread& command_thread() {
    static CommandThread instance("commands");
    return instance;
}

CommandThread& lighting_command_thread() {
    static CommandThread instance("lighting-cmds", MAX_WAITING_LIGHTING_COMMANDS);
    return instance;
}

std::string lighting_commands_full_text(const std::string& command) {
    return "Too many lighting commands are waiting for the lighting hardware (at most " +
           std::to_string(MAX_WAITING_LIGHTING_COMMANDS) + "): " + command + " was not run";
}

std::string lighting_commands_stopped_text(const std::string& command) {
    return "The lighting commands have stopped (the program is closing): " + command + " was not run";
}

}  // namespace halvex::core
