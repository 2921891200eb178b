#pragma once
// The task queue of the sensor-tree server. The HTTP library accepts each connection on its
// listening thread and enqueues the task that serves it; before handing that task to one of a
// bounded set of workers, this queue takes its own reference to every new connection on the
// server's port. Once a worker starts serving a connection, the connection has an overall
// deadline: a watcher thread shuts it down (both ways) when that is up, so the worker sees the
// end at once, whether it was waiting for a request that trickles in or for a peer that reads
// slowly. No connection holds a worker longer than that, so one waiting for a worker is served
// in its turn with its own full time. The watcher lets go of each connection the library has
// ended and sleeps while none is open.
#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "accepted_sockets.hpp"
#include "platform/unique_fd.hpp"

namespace tarnvel {

class ConnectionDeadlineQueue : public httplib::TaskQueue {
public:
    struct Limits {
        std::size_t workers = 8;
        std::chrono::milliseconds deadline{5000};
        std::size_t max_connections = 64;  // past it, the oldest open connection is ended
    };

    ConnectionDeadlineQueue(int port, Limits limits);
    ~ConnectionDeadlineQueue() override;
    ConnectionDeadlineQueue(const ConnectionDeadlineQueue&) = delete;
    ConnectionDeadlineQueue& operator=(const ConnectionDeadlineQueue&) = delete;

    void enqueue(std::function<void()> fn) override;
    // Ends every connection still open, then waits for the watcher and the workers.
    void shutdown() override;

private:
    using Clock = std::chrono::steady_clock;
    struct OpenConnection {
        AcceptedSocket socket;
        Clock::time_point deadline = Clock::time_point::max();  // none while it waits for a worker
        bool ended = false;   // shut down by this queue past the bound; the watcher lets it go
        bool let_go = false;  // finished with: its descriptor is closed as it leaves the list
    };

    // Takes a reference to each new connection on the port; their inodes.
    std::vector<ino_t> track_new_connections();
    // A worker starts serving these connections: their deadlines run from now.
    void start_deadlines(const std::vector<ino_t>& accepted);
    void watch();
    void wake_watcher();

    const int port_;
    const Limits limits_;
    std::mutex mutex_;
    std::vector<OpenConnection> open_;  // in the order of their accept; only the watcher removes
    bool stopping_ = false;
    bool shut_down_ = false;
    halvex::platform::UniqueFd wake_;
    httplib::ThreadPool workers_;
    std::thread watcher_;
};

}  // namespace tarnvel
