#pragma once
// Starting a program the user sees and works with (a terminal window): standard streams,
// working folder and environment are inherited, signals start at their defaults, and it
// gets a process group of its own so that our own terminal's Ctrl-C does not reach it.
#include <optional>
#include <string>
#include <vector>

#include "platform/child_process.hpp"

namespace halvex::platform {

struct SpawnResult {
    std::optional<ChildProcess> child;  // set on success
    int error = 0;                      // errno of the failure
};

// argv[0] is an absolute path or a name looked up in PATH.
SpawnResult spawn_visible(const std::vector<std::string>& argv);

// The first executable file called name in the ':'-separated folders of path_list.
std::optional<std::string> find_executable(const std::string& name, const std::string& path_list);

}  // namespace halvex::platform
