#pragma once
// The thread the page's synchronous commands run on: one at a time, in the order they
// arrive, so that a command waiting on hardware (an OpenRGB reconnect can take 9 s) never
// holds the window's thread. Commands that act on a window hop to the shell's main thread
// and the command thread waits for them, so the order of the replies stays the order of
// the calls.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace halvex::lib {

class CommandThread {
public:
    // Queues job; the thread starts with the first job and lives as long as the process.
    void post(std::function<void()> job);

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool started_ = false;
};

// The process's command thread (never destroyed: it may still run at exit).
CommandThread& command_thread();

}  // namespace halvex::lib
