#pragma once
// One start of the program per user, through a folder only that user can reach
// (private_runtime_folder.hpp): the first start holds a lock there for its whole life and listens
// on a socket beside it; a later start finds the lock held and connects to that socket. Each side
// checks that the other runs as the same user.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/unique_fd.hpp"

namespace halvex::platform {

// What the first start holds for its life; both close on exec, so no child keeps them.
struct InstanceSocket {
    UniqueFd lock;
    UniqueFd listener;  // non-blocking
};

enum class InstanceSocketClaim {
    First,  // the lock and the listening socket are held (in `held`)
    Taken,  // another start of this user holds the lock
    Failed  // neither could be had (`error` says why)
};

InstanceSocketClaim claim_instance_socket(const std::filesystem::path& folder, InstanceSocket& held,
                                          std::string& error);

// A later start's connection to the start that holds the lock, made once that one listens (it
// may still be starting; it is waited for up to deadline) and checked to run as this user.
// Invalid, with the reason in error, otherwise.
UniqueFd connect_to_instance_socket(const std::filesystem::path& folder,
                                    std::chrono::steady_clock::time_point deadline, std::string& error);

// The next connection waiting at the listener that comes from this user (any other is closed
// unanswered); invalid when none waits.
UniqueFd accept_instance_connection(int listener);

// What the peer sends until it closes its side (at most max bytes), taken by deadline; nothing,
// with the reason in error, otherwise.
std::optional<std::string> read_until_closed(int fd, std::size_t max, std::chrono::steady_clock::time_point deadline,
                                             std::string& error);

}  // namespace halvex::platform
