#include "stream_writer.hpp"

#include <cerrno>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace tarnvel {

namespace {

// Waits up to timeout_ms for fd to take data; false when it is closed or never becomes ready.
int wait_writable(int fd, int timeout_ms) {
    pollfd p{fd, POLLOUT, 0};
    for (;;) {
        int n = ::poll(&p, 1, timeout_ms);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) return 0;
        if (p.revents & (POLLERR | POLLNVAL)) return -1;
        if (p.revents & POLLOUT) return 1;
        return -1;  // POLLHUP without POLLOUT
    }
}

}  // namespace

WriteResult write_line(int fd, std::string_view text) {
    int ready = wait_writable(fd, 0);
    if (ready < 0) return WriteResult::Closed;
    if (ready == 0) return WriteResult::Dropped;
    std::size_t done = 0;
    int stalls = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return WriteResult::Closed;
        // Part of the line is out: finish it within a short grace period, else give up the stream.
        int state = wait_writable(fd, 100);
        if (state < 0 || (state == 0 && ++stalls >= 20)) return WriteResult::Closed;
    }
    return WriteResult::Written;
}

void log_error(std::string_view message) {
    std::string line = "[Tarnvel] ";
    line.append(message);
    line.push_back('\n');
    (void)write_line(STDERR_FILENO, line);
}

}  // namespace tarnvel
