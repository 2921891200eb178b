#pragma once
// Peers that reach the stop sequence, the leftover search, the Conflict Guard or the user's
// data folders run only inside a test's private world (test::start_program gives one: its own
// process tree, a stand-in service manager and data folders in the test's tree). Started any
// other way they refuse before touching anything.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace halvex::test {

inline bool in_private_world() {
    auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value ? std::string(value) : std::string();
    };
    const std::string proc = set("HALVEX_PROC_ROOT");
    if (proc.empty() || set("HALVEX_SYSTEMCTL").empty() || set("LOCALAPPDATA").empty() || set("APPDATA").empty())
        return false;
    std::error_code ec;
    return !std::filesystem::equivalent(proc, "/proc", ec) && !ec;
}

// Ends the peer with code 97 unless it runs in a private world.
inline void require_private_world(const char* peer) {
    if (in_private_world()) return;
    std::fprintf(stderr,
                 "%s: refusing to run outside a private test world (HALVEX_PROC_ROOT, HALVEX_SYSTEMCTL, APPDATA and "
                 "LOCALAPPDATA must point into the test's folder)\n",
                 peer);
    std::exit(97);
}

}  // namespace halvex::test
