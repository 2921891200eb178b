#pragma once
// The TCP connections this process has accepted on a loopback port, found in its own descriptor
// table without reading or writing anything on them. Each one is handed back as a descriptor of
// its own (a duplicate of the accepting side's), so that shutting it down later can never reach
// another socket that has since been given the accepting side's number.
#include <sys/types.h>

#include <vector>

#include "platform/unique_fd.hpp"

namespace tarnvel {

struct AcceptedSocket {
    halvex::platform::UniqueFd fd;
    ino_t inode = 0;  // the socket's identity while any descriptor of it stays open
};

// Every connected stream socket whose local end is 127.0.0.1:port and whose inode is not in
// `known`. Listening sockets, other ports and the process's own outgoing connections are left
// out. Nothing found (not an error) when the descriptor table cannot be read.
std::vector<AcceptedSocket> find_new_accepted_sockets(int port, std::vector<ino_t> known);

}  // namespace tarnvel
