/*
 * Walks /proc/self/fd for connected loopback TCP sockets on one port that are not yet known. Each
 * numeric entry is first filtered by inode against the known list. It is then duplicated with
 * close-on-exec, and every check is repeated on the copy, because only the copy is stable. Each
 * inode found joins the local known list.
 */
#include "accepted_sockets.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace tarnvel {
namespace {

bool accepted_on_port(int fd, int port) {
    int type = 0;
    int listening = 0;
    socklen_t length = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) return false;
    length = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || listening) return false;
    sockaddr_in local{};
    length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET ||
        local.sin_addr.s_addr != htonl(INADDR_LOOPBACK) || ntohs(local.sin_port) != port)
        return false;
    sockaddr_in peer{};
    length = sizeof peer;
    return ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0;
}

// Sets *inode for any socket, known or not, but returns true only when its inode is absent from
// known; non-sockets and fstat failures give false.
bool unknown_socket(int fd, const std::vector<ino_t>& known, ino_t* inode) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode)) return false;
    *inode = status.st_ino;
    return std::find(known.begin(), known.end(), status.st_ino) == known.end();
}

}  // namespace

std::vector<AcceptedSocket> find_new_accepted_sockets(int port, std::vector<ino_t> known) {
    std::vector<AcceptedSocket> found;
    DIR* table = ::opendir("/proc/self/fd");
    if (!table) return found;
    const int table_fd = ::dirfd(table);
    while (const dirent* entry = ::readdir(table)) {
        int number = -1;
        const char* end = entry->d_name + std::strlen(entry->d_name);
        // Names such as "." and ".." fail the full-number parse, and the directory's own
        // descriptor is skipped too.
        if (std::from_chars(entry->d_name, end, number).ptr != end || number < 0 || number == table_fd) continue;
        ino_t inode = 0;
        if (!unknown_socket(number, known, &inode)) continue;
        halvex::platform::UniqueFd copy(::fcntl(number, F_DUPFD_CLOEXEC, 0));
        if (!copy) continue;
        // The number may have been closed and given to another file in between: judge the copy
        // itself, which nothing else can close or reuse.
        if (!unknown_socket(copy.get(), known, &inode) || !accepted_on_port(copy.get(), port)) continue;
        // Recording the inode keeps a second descriptor of the same socket, later in the table,
        // from being reported again.
        known.push_back(inode);
        found.push_back(AcceptedSocket{std::move(copy), inode});
    }
    ::closedir(table);
    return found;
}

}  // namespace tarnvel
