#pragma once
// One long-lived thread that runs the same job each time it is asked to, instead of a new
// thread per job (a new thread costs its creation and stack, and takes a new pid, which makes
// every process watcher on the machine list /proc again). Started at the first request; a
// request made while the job runs is not lost: the job runs once more afterwards. Destroying
// the object lets the running job finish, then ends and joins the thread.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace halvex::platform {

class RequestThread {
public:
    RequestThread(std::string name, std::function<void()> job);
    ~RequestThread();
    RequestThread(const RequestThread&) = delete;
    RequestThread& operator=(const RequestThread&) = delete;

    // Asks for one run of the job; false when the thread could not be started (nothing runs,
    // the next request tries again).
    bool request();

    // How many threads were started so far (one for the object's whole life).
    std::uint64_t threads_started() const;

private:
    void serve();

    const std::string name_;
    const std::function<void()> job_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool pending_ = false;
    bool stopping_ = false;
    std::uint64_t started_ = 0;
    std::thread thread_;
};

}  // namespace halvex::platform
