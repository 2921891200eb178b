#pragma once

#include <sys/types.h>

namespace halvex::test {

// Process ids for scripted process lists. They lie above the largest id Linux hands out
// (PID_MAX_LIMIT, 2^22), so that none can be the test's own or its parent's, which every search
// for processes to close rightly spares whatever their names.
constexpr pid_t kFirstUnusedPid = pid_t{1} << 22;
constexpr pid_t scripted_pid(int n) { return kFirstUnusedPid + n; }

}  // namespace halvex::test
