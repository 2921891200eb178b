#include "platform/child_end_watch.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/thread_guard.hpp"
#include "platform/thread_name.hpp"

namespace halvex::platform {

bool ChildEndWatch::watch(const ChildProcess& child, std::function<void()> on_ended) {
    cancel();
    if (!child.pidfd.valid()) return false;
    UniqueFd pidfd(::fcntl(child.pidfd.get(), F_DUPFD_CLOEXEC, 3));
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!pidfd || !wake) return false;
    const int wake_fd = wake.get();
    std::lock_guard lock(mutex_);
    try {
        thread_ = std::thread([pidfd = std::move(pidfd), wake_fd, on_ended = std::move(on_ended)] {
            name_this_thread("child-watch");
            run_guarded("child-watch", [&] {
                pollfd fds[2] = {{pidfd.get(), POLLIN, 0}, {wake_fd, POLLIN, 0}};
                for (;;) {
                    const int n = ::poll(fds, 2, -1);
                    if (n < 0 && errno == EINTR) continue;
                    if (n < 0 || (fds[1].revents & POLLIN)) return;  // cancelled
                    if (fds[0].revents) break;                        // the process has ended
                }
                if (on_ended) on_ended();
            });
        });
    } catch (const std::system_error&) {
        return false;
    }
    wake_ = std::move(wake);
    ++number_;
    return true;
}

std::uint64_t ChildEndWatch::current() const {
    std::lock_guard lock(mutex_);
    return number_;
}

void ChildEndWatch::cancel_if(std::uint64_t number) {
    cancel_taken([&] { return number_ == number; });
}

void ChildEndWatch::cancel() {
    cancel_taken([] { return true; });
}

void ChildEndWatch::cancel_taken(const std::function<bool()>& still_wanted) {
    std::thread thread;
    UniqueFd wake;
    {
        std::lock_guard lock(mutex_);
        if (!still_wanted()) return;
        thread = std::move(thread_);
        wake = std::move(wake_);
    }
    if (wake) {
        const std::uint64_t one = 1;
        (void)!::write(wake.get(), &one, sizeof one);
    }
    if (!thread.joinable()) return;
    // A callback that ends up here (its own fatal error running the stop) must not wait for itself.
    if (thread.get_id() == std::this_thread::get_id()) thread.detach();
    else thread.join();
}

}  // namespace halvex::platform
