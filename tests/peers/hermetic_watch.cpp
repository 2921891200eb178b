// Watches, while a test run goes on, for what no test may do to the machine it runs on:
// connect to a loopback port the real servers use, or start (or open) a program installed
// system-wide. Used by scripts/check-hermetic.sh.
//
//   hermetic_watch <log> <owner pid> <port>... [--exec <file>...]
//
// Each port is bound on 127.0.0.1 (and on ::1 where the machine has it) and listened on; port 0
// takes any free port. Every connection accepted is written to <log> as one line and closed at
// once; each existing file after --exec is watched for being opened, which every start of it
// does, and each opening is written as one line:
//   connect 127.0.0.1:<port> from <who>      exec <file> by <who>
// where <who> is the process's id and command line. The loopback ports and the system's files
// are the whole machine's: a process that is neither a descendant of <owner pid> nor carries
// HALVEX_HERMETIC_OWNER=<owner pid> in its environment (another test run on the same machine,
// the developer's own programs) is written with "foreign" in place of "connect" or "exec". A
// process that can no longer be found counts as the run's own ("a process that has ended").
// On standard output it says what it watches, one line each, then "ready":
//   watching 127.0.0.1:<port> | taken 127.0.0.1:<port> (<why>) | watching <file> | absent <file>
// It runs until SIGTERM or SIGINT, then takes in every connection and opening still queued
// (those that happened before the signal) and exits 0.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Listener {
    int fd;
    std::string address;  // "127.0.0.1:6742"
};

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string command_line(const std::string& pid) {
    std::string text = read_all("/proc/" + pid + "/cmdline");
    while (!text.empty() && text.back() == '\0') text.pop_back();
    for (char& c : text)
        if (c == '\0') c = ' ';
    return text;
}

std::string describe(const std::string& pid) { return "pid " + pid + " (" + command_line(pid) + ")"; }

// The process holding the socket with this inode, when one can be found.
std::string owner_of_socket(const std::string& inode) {
    const std::string wanted = "socket:[" + inode + "]";
    DIR* proc = ::opendir("/proc");
    if (!proc) return {};
    std::string found;
    while (dirent* e = ::readdir(proc)) {
        const std::string pid = e->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string fd_dir = "/proc/" + pid + "/fd";
        DIR* fds = ::opendir(fd_dir.c_str());
        if (!fds) continue;
        while (dirent* f = ::readdir(fds)) {
            char target[128];
            const ssize_t n = ::readlink((fd_dir + "/" + f->d_name).c_str(), target, sizeof target - 1);
            if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == wanted) {
                found = pid;
                break;
            }
        }
        ::closedir(fds);
        if (!found.empty()) break;
    }
    ::closedir(proc);
    return found;
}

// The process on the other end of a loopback connection: the socket whose local port is the
// peer's port and whose remote port is ours, looked up in the kernel's socket tables.
std::string connector_of(unsigned peer_port, unsigned our_port) {
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::istringstream lines(read_all(table));
        std::string line;
        std::getline(lines, line);  // the header
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            const auto port_of = [](const std::string& address) {
                const auto colon = address.rfind(':');
                return colon == std::string::npos ? 0ul : std::strtoul(address.c_str() + colon + 1, nullptr, 16);
            };
            if (port_of(local) != peer_port || port_of(remote) != our_port || inode == "0") continue;
            const std::string pid = owner_of_socket(inode);
            if (!pid.empty()) return pid;
        }
    }
    return {};
}

// The processes whose program is `file`.
std::vector<std::string> runners_of(const std::string& file) {
    std::vector<std::string> out;
    DIR* proc = ::opendir("/proc");
    if (!proc) return out;
    while (dirent* e = ::readdir(proc)) {
        const std::string pid = e->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        char target[4096];
        const ssize_t n = ::readlink(("/proc/" + pid + "/exe").c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == file) out.push_back(pid);
    }
    ::closedir(proc);
    return out;
}

// The parent of a process, from its stat line (after the name, which may hold anything).
std::string parent_of(const std::string& pid) {
    const std::string stat = read_all("/proc/" + pid + "/stat");
    const auto end_of_name = stat.rfind(") ");
    if (end_of_name == std::string::npos) return {};
    std::istringstream rest(stat.substr(end_of_name + 2));
    std::string state, parent;
    rest >> state >> parent;
    return parent;
}

// Whether the process has ended since it was found: gone, or a zombie whose environment and
// parent (it may have been handed to another reaper) no longer say whose it was.
bool has_ended(const std::string& pid) {
    const std::string stat = read_all("/proc/" + pid + "/stat");
    const auto end_of_name = stat.rfind(") ");
    return end_of_name == std::string::npos || stat.compare(end_of_name + 2, 1, "Z") == 0;
}

// Whether the process belongs to the run watched: a descendant of its owner, or marked. One
// that has ended counts as the run's own, as one that can no longer be found does.
bool belongs_to(const std::string& pid, const std::string& owner) {
    if (has_ended(pid)) return true;
    std::string environment = read_all("/proc/" + pid + "/environ");
    const std::string mark = "HALVEX_HERMETIC_OWNER=" + owner;
    for (std::size_t at = 0; at < environment.size();) {
        const auto end = environment.find('\0', at);
        if (environment.compare(at, end == std::string::npos ? std::string::npos : end - at, mark) == 0) return true;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    std::string current = pid;
    for (int depth = 0; depth < 128 && !current.empty() && current != "0"; ++depth) {
        if (current == owner) return true;
        current = parent_of(current);
    }
    // It may have ended while it was looked at, taking its environment with it.
    return has_ended(pid);
}

// "<kind> <what> <by> <who>": kind replaced by "foreign" when no process found belongs to the run.
void record(std::FILE* log, const char* kind, const std::string& what, const char* by,
            const std::vector<std::string>& pids, const std::string& owner) {
    std::string who;
    bool ours = pids.empty();
    for (const auto& pid : pids) {
        who += (who.empty() ? "" : ", ") + describe(pid);
        ours = ours || belongs_to(pid, owner);
    }
    if (who.empty()) who = "a process that has ended";
    std::fprintf(log, "%s %s %s %s\n", ours ? kind : "foreign", what.c_str(), by, who.c_str());
    std::fflush(log);
}

// Binds and listens on family's loopback address at `port`; reports on stdout.
void listen_on(int family, unsigned port, std::vector<Listener>& out) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage storage{};
    socklen_t length = 0;
    std::string host;
    if (family == AF_INET) {
        auto* a = reinterpret_cast<sockaddr_in*>(&storage);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a->sin_port = htons(static_cast<std::uint16_t>(port));
        length = sizeof *a;
        host = "127.0.0.1";
    } else {
        auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        a->sin6_port = htons(static_cast<std::uint16_t>(port));
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        length = sizeof *a;
        host = "[::1]";
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd, 128) != 0) {
        const int error = errno;
        ::close(fd);
        // A machine without ::1 has nothing to watch there.
        if (family == AF_INET || error == EADDRINUSE)
            std::printf("taken %s:%u (%s)\n", host.c_str(), port, error == EADDRINUSE ? "in use by another program" : std::strerror(error));
        return;
    }
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
    const unsigned bound = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                                   : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
    out.push_back({fd, host + ":" + std::to_string(bound)});
    std::printf("watching %s\n", out.back().address.c_str());
}

unsigned port_of_peer(const sockaddr_storage& peer) {
    return ntohs(peer.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in*>(&peer)->sin_port
                                           : reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_port);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: hermetic_watch <log> <owner pid> <port>... [--exec <file>...]\n");
        return 2;
    }
    std::FILE* log = std::fopen(argv[1], "a");
    if (!log) {
        std::perror(argv[1]);
        return 2;
    }
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    const int signals = ::signalfd(-1, &stop, SFD_CLOEXEC);

    std::vector<Listener> listeners;
    const int notify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    std::map<int, std::string> watched;  // watch descriptor -> file
    bool files = false;
    const std::string owner = argv[2];
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--exec") {
            files = true;
        } else if (files) {
            const int wd = notify < 0 ? -1 : ::inotify_add_watch(notify, arg.c_str(), IN_OPEN);
            if (wd >= 0) {
                watched[wd] = arg;
                std::printf("watching %s\n", arg.c_str());
            } else {
                std::printf("absent %s\n", arg.c_str());
            }
        } else {
            const unsigned port = static_cast<unsigned>(std::strtoul(arg.c_str(), nullptr, 10));
            listen_on(AF_INET, port, listeners);
            listen_on(AF_INET6, port, listeners);
        }
    }
    std::printf("ready\n");
    std::fflush(stdout);

    const auto take_connections = [&](const Listener& l) {
        for (;;) {
            sockaddr_storage peer{};
            socklen_t length = sizeof peer;
            const int fd = ::accept4(l.fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
            if (fd < 0) return;
            const unsigned ours = static_cast<unsigned>(std::stoul(l.address.substr(l.address.rfind(':') + 1)));
            const std::string pid = connector_of(port_of_peer(peer), ours);
            record(log, "connect", l.address, "from", pid.empty() ? std::vector<std::string>{} : std::vector<std::string>{pid}, owner);
            ::close(fd);
        }
    };
    const auto take_openings = [&] {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(notify, buffer, sizeof buffer);
            if (n <= 0) return;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if ((event->mask & IN_OPEN) && watched.count(event->wd))
                    record(log, "exec", watched[event->wd], "by", runners_of(watched[event->wd]), owner);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    };

    for (;;) {
        std::vector<pollfd> fds;
        for (const auto& l : listeners) fds.push_back({l.fd, POLLIN, 0});
        fds.push_back({notify, POLLIN, 0});
        fds.push_back({signals, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
        for (std::size_t i = 0; i < listeners.size(); ++i)
            if (fds[i].revents) take_connections(listeners[i]);
        if (fds[listeners.size()].revents) take_openings();
        if (fds.back().revents) break;
    }
    // What happened before the stop is queued still: take it in.
    for (const auto& l : listeners) take_connections(l);
    take_openings();
    std::fclose(log);
    return 0;
}
