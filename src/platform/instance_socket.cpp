/*
 * Keeps one start per user: the first start takes a non-blocking flock on a lock file in the
 * folder, removes any socket file left at the socket's name and listens on a new non-blocking Unix
 * socket; a later start finds the lock held and connects, retrying while the holder is not yet
 * listening. Both sides compare the peer's uid from SO_PEERCRED with this process's effective uid.
 * read_until_closed collects what the peer sends until it closes, within a size cap and a
 * deadline, using non-blocking recv and poll. The lock is taken before the unlink, so a listening
 * first start's socket is never removed.
 */
#include "platform/instance_socket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/pipe_write.hpp"
#include "platform/quoted_path.hpp"

namespace halvex::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.socket";
// How often a later start looks again for a first start that holds the lock but does not listen yet.
constexpr std::chrono::milliseconds kListenLookPause{10};

// sun_path must hold the text and its NUL, so a path of sizeof sun_path bytes or more is refused
// rather than cut short.
bool socket_address(const fs::path& path, sockaddr_un& address, std::string& error) {
    address = {};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path) {
        error = quoted_path(text) + " is too long for a socket";
        return false;
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

// True only when the credentials call succeeds, fills the whole ucred and the peer's uid equals
// our effective uid; any failure counts as another user.
bool peer_is_this_user(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer &&
           peer.uid == ::geteuid();
}

// Failed, with the step and the system's words for it.
InstanceSocketClaim failed(std::string& error, const std::string& what) {
    // Reads errno as the failing call left it.
    error = what + ": " + error_text(errno);
    return InstanceSocketClaim::Failed;
}

}  // namespace

InstanceSocketClaim claim_instance_socket(const fs::path& folder, InstanceSocket& held, std::string& error) {
    const fs::path lock_path = folder / kLockName, socket_path = folder / kSocketName;
    // O_NOFOLLOW makes the open fail rather than follow a symbolic link at the lock's name; the
    // 0600 mode applies only when the file is created here.
    UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock) return failed(error, quoted_path(lock_path.string()));
    int rc;
    // Retried only when a signal interrupts it; LOCK_NB makes a held lock fail at once with
    // EWOULDBLOCK instead of waiting.
    while ((rc = ::flock(lock.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        if (errno == EWOULDBLOCK) return InstanceSocketClaim::Taken;
        return failed(error, "cannot lock " + quoted_path(lock_path.string()));
    }

    // The lock is ours: a socket left by an earlier start that ended is stale.
    sockaddr_un address;
    if (!socket_address(socket_path, address, error)) return InstanceSocketClaim::Failed;
    // bind fails if any file exists at the socket's path, so the stale one goes first; no file
    // there (ENOENT) is fine.
    if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT) return failed(error, quoted_path(socket_path.string()));
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!listener) return failed(error, "socket");
    // chmod narrows the socket to its owner; the backlog of 16 bounds waiting connections, and a
    // connector that finds it full gets EAGAIN and retries.
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(socket_path.c_str(), 0600) != 0 || ::listen(listener.get(), 16) != 0)
        return failed(error, quoted_path(socket_path.string()));
    // Moved into held only after every step succeeded; on any earlier return the UniqueFds close,
    // which also releases the lock.
    held.lock = std::move(lock);
    held.listener = std::move(listener);
    return InstanceSocketClaim::First;
}

UniqueFd connect_to_instance_socket(const fs::path& folder, std::chrono::steady_clock::time_point deadline,
                                    std::string& error) {
    sockaddr_un address;
    if (!socket_address(folder / kSocketName, address, error)) return {};
    for (;;) {
        UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!fd) {
            error = "socket: " + error_text(errno);
            return {};
        }
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            if (peer_is_this_user(fd.get())) return fd;
            error = "the program at " + quoted_path(address.sun_path) + " runs as another user";
            return {};
        }
        // Not listening yet (or its queue is full): the lock's holder is still starting.
        const int err = errno;
        // ENOENT (no socket file yet), ECONNREFUSED (file but no listener), EAGAIN (queue full)
        // and EINTR are waited out; any other error ends the wait at once.
        if (err != ENOENT && err != ECONNREFUSED && err != EAGAIN && err != EINTR) {
            error = quoted_path(address.sun_path) + ": " + error_text(err);
            return {};
        }
        // Checked after each try, so even a deadline already past gets one connect; with 0.5 s
        // left there are about 50 tries at 10 ms pauses.
        if (std::chrono::steady_clock::now() >= deadline) {
            error = quoted_path(address.sun_path) + ": " + error_text(err);
            return {};
        }
        std::this_thread::sleep_for(kListenLookPause);
    }
}

UniqueFd accept_instance_connection(int listener) {
    for (;;) {
        // accept4 makes the new socket non-blocking and close-on-exec in the same call; the peer's
        // address is not asked for.
        UniqueFd fd(::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            // Any other failure, EAGAIN included, means no connection waits.
            return {};
        }
        // A connection from another user goes out of scope here, which closes it, and the loop
        // takes the next.
        if (peer_is_this_user(fd.get())) return fd;
    }
}

std::optional<std::string> read_until_closed(int fd, std::size_t max, std::chrono::steady_clock::time_point deadline,
                                             std::string& error) {
    std::string text;
    char buffer[512];
    for (;;) {
        // MSG_DONTWAIT keeps this recv from blocking whatever mode the descriptor has.
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        // Zero means the peer closed its side: what came so far, possibly nothing, is the whole
        // answer.
        if (n == 0) return text;
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
            // Checked after appending, so at most max plus one 512-byte buffer is held before
            // refusal; exactly max bytes passes.
            if (text.size() > max) {
                error = "an answer longer than " + std::to_string(max) + " bytes";
                return std::nullopt;
            }
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            error = error_text(errno);
            return std::nullopt;
        }
        // Truncated to milliseconds: 0.7 ms left becomes 0 and ends the wait, while 5.4 ms becomes
        // 5 and poll waits 6 ms, so it does not wake just before the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            error = "no answer in time";
            return std::nullopt;
        }
        // poll's result is not checked; the loop simply tries recv again and rechecks the
        // deadline.
        pollfd p{fd, POLLIN, 0};
        (void)::poll(&p, 1, static_cast<int>(left.count()) + 1);
    }
}

}  // namespace halvex::platform
