#include "connection_deadline_queue.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>

namespace tarnvel {

ConnectionDeadlineQueue::ConnectionDeadlineQueue(int port, Limits limits)
    : port_(port),
      limits_(limits),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      workers_(limits.workers),
      watcher_([this] { watch(); }) {}

ConnectionDeadlineQueue::~ConnectionDeadlineQueue() { shutdown(); }

void ConnectionDeadlineQueue::enqueue(std::function<void()> fn) {
    // Called on the listening thread right after the accept, before anything serves the new
    // connection: its socket is open now.
    std::vector<ino_t> accepted = track_new_connections();
    workers_.enqueue([this, fn = std::move(fn), accepted = std::move(accepted)] {
        // The library starts its workers unnamed; each names itself at its first connection.
        thread_local bool named = false;
        if (!named) named = ::pthread_setname_np(::pthread_self(), "tree-request") == 0;
        start_deadlines(accepted);
        fn();
    });
}

void ConnectionDeadlineQueue::shutdown() {
    {
        std::lock_guard lock(mutex_);
        if (shut_down_) return;
        shut_down_ = true;
        stopping_ = true;
        for (auto& connection : open_) ::shutdown(connection.socket.fd.get(), SHUT_RDWR);
    }
    wake_watcher();
    if (watcher_.joinable()) watcher_.join();
    {
        // Workers still starting queued connections look here until they have all finished.
        std::lock_guard lock(mutex_);
        open_.clear();
    }
    workers_.shutdown();
}

std::vector<ino_t> ConnectionDeadlineQueue::track_new_connections() {
    std::vector<ino_t> known;
    {
        std::lock_guard lock(mutex_);
        known.reserve(open_.size());
        for (const auto& connection : open_) known.push_back(connection.socket.inode);
    }
    std::vector<AcceptedSocket> found = find_new_accepted_sockets(port_, std::move(known));
    std::vector<ino_t> accepted;
    if (found.empty()) return accepted;
    bool ended_any = false;
    {
        std::lock_guard lock(mutex_);
        for (auto& socket : found) {
            accepted.push_back(socket.inode);
            open_.push_back(OpenConnection{std::move(socket)});
        }
        std::size_t still_open = static_cast<std::size_t>(
            std::count_if(open_.begin(), open_.end(), [](const OpenConnection& c) { return !c.ended; }));
        // Past the bound the oldest give way: the newest is the likeliest to be the reader.
        for (auto& connection : open_) {
            if (still_open <= limits_.max_connections) break;
            if (connection.ended) continue;
            ::shutdown(connection.socket.fd.get(), SHUT_RDWR);
            connection.ended = true;
            ended_any = true;
            --still_open;
        }
    }
    // A new connection has no deadline yet (the watcher hears of it when a worker takes it); one
    // ended here is let go by the watcher.
    if (ended_any) wake_watcher();
    return accepted;
}

void ConnectionDeadlineQueue::start_deadlines(const std::vector<ino_t>& accepted) {
    if (accepted.empty()) return;
    {
        std::lock_guard lock(mutex_);
        const auto deadline = Clock::now() + limits_.deadline;
        for (auto& connection : open_)
            if (connection.deadline == Clock::time_point::max() &&
                std::find(accepted.begin(), accepted.end(), connection.socket.inode) != accepted.end())
                connection.deadline = deadline;
    }
    wake_watcher();
}

void ConnectionDeadlineQueue::wake_watcher() {
    const std::uint64_t one = 1;
    if (wake_) (void)!::write(wake_.get(), &one, sizeof one);
}

void ConnectionDeadlineQueue::watch() {
    ::pthread_setname_np(::pthread_self(), "tree-deadline");
    std::vector<pollfd> polled;
    for (;;) {
        auto next = Clock::time_point::max();
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            polled.assign(1, pollfd{wake_.get(), POLLIN, 0});
            for (const auto& connection : open_) {
                // No events asked: only the connection's end (POLLHUP) or failure wakes the watcher.
                polled.push_back(pollfd{connection.socket.fd.get(), 0, 0});
                next = std::min(next, connection.deadline);
            }
        }
        int timeout = -1;
        if (next != Clock::time_point::max())
            timeout = static_cast<int>(std::clamp<long long>(
                std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count(), 0, INT_MAX));
        // Without its wake-up descriptor the watcher looks again every second.
        if (!wake_) timeout = timeout < 0 ? 1000 : std::min(timeout, 1000);
        if (::poll(polled.data(), polled.size(), timeout) < 0) {
            if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        if (polled[0].revents & POLLIN) {
            std::uint64_t count = 0;
            (void)!::read(wake_.get(), &count, sizeof count);
        }

        std::lock_guard lock(mutex_);
        const auto now = Clock::now();
        // open_ only grew at its end since polled was filled, so entry i is still polled[i + 1].
        for (std::size_t i = 0; i < open_.size(); ++i) {
            OpenConnection& connection = open_[i];
            if (i + 1 < polled.size() && (polled[i + 1].revents & (POLLHUP | POLLERR | POLLNVAL))) {
                connection.let_go = true;  // ended by the library, by this queue or by the peer
            } else if (now >= connection.deadline) {
                ::shutdown(connection.socket.fd.get(), SHUT_RDWR);  // its time is up, whatever it was doing
                connection.let_go = true;
            }
        }
        std::erase_if(open_, [](const OpenConnection& connection) { return connection.let_go; });
    }
}

}  // namespace tarnvel
