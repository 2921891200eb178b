#pragma once
// A loopback port for a test to hand to a program that will listen on it later, and a loopback
// port that refuses every connection.
//
// A port found free by binding port 0 and letting it go can be given to anyone before the
// program binds it: the kernel hands the same range out to every socket bound to port 0 and
// to every outgoing connection, and the whole suite runs many programs at once. So the port
// is taken from below the kernel's ephemeral range, where no automatic choice can fall, and
// claimed with a lock on its byte in one shared lock file, held as long as this test process
// lives, so that no other test process hands out the same port meanwhile.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>

namespace halvex::test {

namespace loopback_port_detail {

// The first port of the kernel's ephemeral range (32768 unless configured otherwise).
inline int ephemeral_range_start() {
    std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0, high = 0;
    if (in >> low >> high && low > 0) return low;
    return 32768;
}

inline bool bindable(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // No SO_REUSEADDR: a port with connections still in TIME_WAIT is passed over, since a
    // program that binds without that option could not take it.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// Sets (F_WRLCK) or drops (F_UNLCK) this open file's lock on byte `port` of the claims file.
inline bool lock_byte(int claims_fd, int port, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = port;
    lock.l_len = 1;
    return ::fcntl(claims_fd, F_OFD_SETLK, &lock) == 0;
}

// Claims `port`; the claim goes with the process.
inline bool claim(int claims_fd, int port) { return lock_byte(claims_fd, port, F_WRLCK); }
inline void release(int claims_fd, int port) { (void)lock_byte(claims_fd, port, F_UNLCK); }

}  // namespace loopback_port_detail

// A port below the ephemeral range that is free now, that `claims_fd` (an open lock file)
// holds for this process, and that is not in `mine` yet (it is added). Every port of the band
// is tried once, from a random start.
inline int claim_loopback_port(int claims_fd, std::set<int>& mine) {
    namespace d = loopback_port_detail;
    const int top = d::ephemeral_range_start();  // exclusive
    const int bottom = top > 12288 ? top - 8192 : 1024;
    const int count = top - bottom;
    std::mt19937 pick(std::random_device{}());
    const int start = std::uniform_int_distribution<int>(0, count - 1)(pick);
    for (int i = 0; i < count; ++i) {
        const int port = bottom + (start + i) % count;
        if (mine.count(port)) continue;
        if (claims_fd >= 0 && !d::claim(claims_fd, port)) continue;  // another test process has it
        if (!d::bindable(port)) {
            if (claims_fd >= 0) d::release(claims_fd, port);
            continue;
        }
        mine.insert(port);
        return port;
    }
    throw std::runtime_error("no free loopback port below the ephemeral range");
}

// A loopback port that refuses connections: bound (so that no server can take it), never
// listening. Port 0: any free port.
struct RefusingPort {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::uint16_t port = 0;
    bool bound = false;
    explicit RefusingPort(std::uint16_t wanted = 0) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(wanted);
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
    }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    ~RefusingPort() { release(); }
    // Lets the port go: a server may bind it from now on.
    void release() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

inline int free_loopback_port() {
    static std::mutex mutex;
    static std::set<int> mine;
    static const int claims_fd = [] {
        const auto file = std::filesystem::temp_directory_path() / "halvex-test-port-claims";
        return ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    }();
    std::lock_guard lock(mutex);
    return claim_loopback_port(claims_fd, mine);
}

// Binds fd to an ephemeral loopback port (no SO_REUSEADDR) and answers the port (0 on failure).
inline std::uint16_t bind_any_loopback_port(int fd) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 0;
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}


}  // namespace halvex::test
