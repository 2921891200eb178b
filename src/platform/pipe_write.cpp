#include "platform/pipe_write.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace halvex::platform {
namespace {

// Blocks SIGPIPE on this thread for its lifetime; a SIGPIPE raised meanwhile by our own
// write is taken off the pending set before the old mask comes back.
class SigpipeBlock {
public:
    SigpipeBlock() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &set_, &old_);
    }
    ~SigpipeBlock() {
        if (raised_ && !was_pending_) {
            timespec zero{0, 0};
            while (sigtimedwait(&set_, nullptr, &zero) == -1 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    void note_epipe() { raised_ = true; }

private:
    sigset_t set_{};
    sigset_t old_{};
    bool was_pending_ = false;
    bool raised_ = false;
};

}  // namespace

int write_all_no_sigpipe(int fd, std::string_view data, std::chrono::milliseconds timeout) {
    SigpipeBlock block;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!data.empty()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLOUT, 0};
        int r = ::poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (r == 0) return ETIMEDOUT;
        if (p.revents & POLLNVAL) return EBADF;
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            int err = errno;
            if (err == EINTR || err == EAGAIN) continue;
            if (err == EPIPE) block.note_epipe();
            return err;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

std::string error_text(int err) {
    char buf[256];
    // GNU strerror_r answers a pointer that may or may not be buf.
    const char* s = strerror_r(err, buf, sizeof buf);
    return s ? std::string(s) : "Unknown error " + std::to_string(err);
}

}  // namespace halvex::platform
