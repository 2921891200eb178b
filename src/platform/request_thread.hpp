#pragma once
// One long-lived thread that runs the same job each time it is asked to, instead of a new
// thread per job (a new thread costs its creation and stack, and takes a new pid, which makes
// every process watcher on the machine list /proc again). It is a TimerThread given the job
// at once on each request: started at the first request; a request made while the job runs
// is not lost (the job runs once more afterwards), and requests made before the job starts
// give one run. stop(), and destroying the object, drops a run not yet started, lets the
// running job finish, then ends and joins the thread.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "platform/timer_thread.hpp"

namespace halvex::platform {

class RequestThread {
public:
    RequestThread(std::string name, std::function<void()> job);
    RequestThread(const RequestThread&) = delete;
    RequestThread& operator=(const RequestThread&) = delete;

    // Asks for one run of the job; false when the thread could not be started (nothing runs,
    // the next request tries again) or once stopped.
    bool request();
    // Ends the thread for good (see above); from the job itself the thread ends after it.
    void stop() { thread_.stop(); }

    // How many threads were started so far (one for the object's whole life).
    std::uint64_t threads_started() const { return thread_.threads_started(); }

private:
    void run_job();

    const std::function<void()> job_;
    std::mutex mutex_;
    bool pending_ = false;  // a run is given to the thread and has not started yet
    // Declared last: ended (after its running job) before the job and the flag go.
    TimerThread thread_;
};

}  // namespace halvex::platform
