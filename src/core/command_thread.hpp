#pragma once
// The threads the page's synchronous commands run on: one at a time per thread, in the order
// they arrive, so that a command waiting on hardware never holds the window's thread.
// Commands that act on a window hop to the shell's main thread and the command thread waits
// for them, so the order of the replies stays the order of the calls.
//
// The lighting commands have a thread of their own: one of them can wait on the OpenRGB
// server for seconds (a reconnect, a scan), and nothing else may wait behind that. Among
// themselves they still run one at a time in arrival order.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace halvex::core {

class CommandThread {
public:
    explicit CommandThread(const char* name = "commands") : name_(name) {}
    CommandThread(const CommandThread&) = delete;
    CommandThread& operator=(const CommandThread&) = delete;
    ~CommandThread() { stop(); }

    // Queues job; the thread starts with the first job and lives until stop(). After stop()
    // jobs are dropped.
    void post(std::function<void()> job);
    // Lets the job under way finish, drops the ones still queued, ends the thread and waits
    // for it. For a process that ends by returning from main (the test programs).
    void stop();

private:
    void run();

    const char* name_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool started_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

// The process's command thread (never destroyed: it may still run at exit).
CommandThread& command_thread();
// The process's thread for the commands that reach the lighting hardware (never destroyed).
CommandThread& lighting_command_thread();

}  // namespace halvex::core
