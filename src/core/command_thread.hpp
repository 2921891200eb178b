#pragma once
// The threads the page's synchronous commands run on: one at a time per thread, in the order
// they arrive, so that a command waiting on hardware never holds the window's thread.
// Commands that act on a window hop to the shell's main thread and the command thread waits
// for them, so the order of the replies stays the order of the calls.
//
// The lighting commands have a thread of their own: one of them can wait on the OpenRGB
// server for seconds (a reconnect, a scan), and nothing else may wait behind that. Among
// themselves they still run one at a time in arrival order.
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "platform/owned_thread.hpp"

namespace halvex::core {

class CommandThread {
public:
    // max_jobs bounds the jobs it holds at once, the one under way included (0: no bound).
    explicit CommandThread(const char* name = "commands", std::size_t max_jobs = 0)
        : name_(name), max_jobs_(max_jobs), thread_(name) {}
    CommandThread(const CommandThread&) = delete;
    CommandThread& operator=(const CommandThread&) = delete;
    ~CommandThread() { stop(); }

    // Queues job; the thread starts with the first job and lives until stop(). After stop()
    // jobs are dropped. A job that throws is a fatal error of the thread (run_guarded: the stop
    // sequence, then the report), and the thread goes on with the next job. A thread that
    // cannot be started is a fatal error (the job stays queued for the next start).
    void post(std::function<void()> job);
    enum class PostResult { queued, full, stopped };
    // Queues job unless the thread holds max_jobs already or has been stopped; answers which.
    // A job that is not queued is left as it was, for the caller to answer otherwise.
    PostResult try_post(std::function<void()>&& job);
    // Lets the job under way finish, drops the ones still queued, ends the thread and waits
    // for it (from a job of its own, the thread ends after that job). For a process that ends
    // by returning from main (the test programs); the destructor does it too.
    void stop();

private:
    void run(const platform::OwnedThread::Control& control);
    // Queues job under the lock; answers whether the thread is still to be started.
    bool enqueue(std::function<void()> job);
    void start_or_wake(bool start);

    const char* name_;
    const std::size_t max_jobs_;
    std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;  // under mutex_
    bool running_job_ = false;                // under mutex_
    bool started_ = false;                    // under mutex_
    bool stopping_ = false;                   // under mutex_
    // Declared last: ended before the queue it serves goes.
    platform::OwnedThread thread_;
};

// The process's command thread: made at its first use, ended by the stop before a normal exit
// (and, failing that, when the process's statics go).
CommandThread& command_thread();
// How many lighting commands may wait at once, the one under way included. Against a server
// that stalls each of them for seconds, more would only fill the shell's bound on waiting
// calls, and the other commands would be refused; the page itself sends one at a time per
// control. Far below that bound, far above what the page has in flight.
inline constexpr std::size_t MAX_WAITING_LIGHTING_COMMANDS = 64;

// The process's thread for the commands that reach the lighting hardware (as the command
// thread), holding at most MAX_WAITING_LIGHTING_COMMANDS.
CommandThread& lighting_command_thread();

// The error a lighting command is answered with when the lighting thread holds its most.
std::string lighting_commands_full_text(const std::string& command);
// The error a lighting command is answered with once the lighting thread has stopped.
std::string lighting_commands_stopped_text(const std::string& command);

}  // namespace halvex::core
