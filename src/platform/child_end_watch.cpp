/*
 * Waits on its own thread for a child process to end and then calls a callback, unless a wake
 * event cancels the wait first. Each successful watch gets a new number. cancel_if ends the wait
 * only while that number is current, so a late cancel for an old watch leaves a newer one running.
 */
#include "platform/child_end_watch.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <utility>

#include "platform/thread_guard.hpp"

namespace halvex::platform {

bool ChildEndWatch::watch(const ChildProcess& child, std::function<void()> on_ended) {
    cancel();
    if (!child.pidfd.valid()) return false;
    // A duplicate at descriptor 3 or above, closed on exec and owned by the thread, so it does not
    // depend on how long child lives.
    auto pidfd = std::make_shared<UniqueFd>(::fcntl(child.pidfd.get(), F_DUPFD_CLOEXEC, 3));
    auto wake = std::make_shared<WakeEvent>();
    if (!*pidfd || !wake->valid()) return false;
    auto run = thread_.start([pidfd, wake, on_ended = std::move(on_ended)](const OwnedThread::Control&) {
        run_guarded("child-watch", [&] {
            pollfd fds[2] = {{pidfd->get(), POLLIN, 0}, {wake->fd(), POLLIN, 0}};
            for (;;) {
                const int n = ::poll(fds, 2, -1);
                if (n < 0 && errno == EINTR) continue;
                // Cancel is tested before the child's readiness, so when both are ready the
                // callback is skipped.
                if (n < 0 || (fds[1].revents & POLLIN)) return;  // cancelled
                if (fds[0].revents) break;                        // the process has ended
            }
            if (on_ended) on_ended();
        });
    });
    if (!run) return false;
    std::lock_guard lock(mutex_);
    run_ = *run;
    wake_ = std::move(wake);
    ++number_;
    return true;
}

std::uint64_t ChildEndWatch::current() const {
    std::lock_guard lock(mutex_);
    return number_;
}

void ChildEndWatch::cancel_if(std::uint64_t number) {
    OwnedThread::Control run;
    std::shared_ptr<WakeEvent> wake;
    {
        std::lock_guard lock(mutex_);
        if (number_ != number) return;
        run = std::exchange(run_, {});
        wake = std::move(wake_);
    }
    // The lock is released before end, so stopping the thread never holds mutex_.
    end(run, wake);
}

void ChildEndWatch::cancel() {
    OwnedThread::Control run;
    std::shared_ptr<WakeEvent> wake;
    {
        std::lock_guard lock(mutex_);
        run = std::exchange(run_, {});
        wake = std::move(wake_);
    }
    end(run, wake);
}

void ChildEndWatch::end(const OwnedThread::Control& run, const std::shared_ptr<WakeEvent>& wake) {
    if (wake) wake->raise();
    // From the callback itself (its own fatal error running the stop) this only marks the run
    // stopped: its thread is joined by the next watch or cancel from elsewhere.
    thread_.stop_run(run);
}

}  // namespace halvex::platform
