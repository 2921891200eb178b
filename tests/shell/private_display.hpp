#pragma once
// One private X display per test program, and the environment that points the toolkit and the
// web engine at it and at a folder of the display's own. The display is kept by a peer
// (tests/peers/display_keeper.cpp) outside the program's process tree, whose output goes
// nowhere the program's runner waits on and which ends the display and removes its folder once
// the program has gone, however it went (a test runner kept waiting on a display left behind
// until its time limit). A normal exit waits for that end.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>

#include "../platform/pipe_reading.hpp"

extern char** environ;

namespace halvex::shell::testing {

class PrivateDisplay {
public:
    static PrivateDisplay& get() {
        static PrivateDisplay display;
        return display;
    }
    bool ok() const { return !name.empty(); }
    std::string name;            // ":<number>"
    std::filesystem::path home;  // the display's folder, removed with it
    pid_t server = -1;           // Xvfb
    pid_t keeper = -1;
    std::string error;           // why there is no display

private:
    PrivateDisplay() {
        int lifeline[2], report[2];
        if (::pipe2(lifeline, O_CLOEXEC) != 0) return;
        if (::pipe2(report, O_CLOEXEC) != 0) {
            ::close(lifeline[0]);
            ::close(lifeline[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, lifeline[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, report[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        // The keeper and its display get a clear signal mask and the default actions (this
        // process may block or ignore stop signals).
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        const std::string program = std::string(HALVEX_PEERS_DIR) + "/display_keeper";
        const char* argv[] = {program.c_str(), "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset", nullptr};
        pid_t first = -1;
        const int rc = posix_spawn(&first, program.c_str(), &actions, &attr, const_cast<char**>(argv), environ);
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        ::close(lifeline[0]);
        ::close(report[1]);
        lifeline_ = lifeline[1];
        report_ = report[0];
        if (rc != 0) {
            error = "the display keeper could not be started: " + std::string(std::strerror(rc));
            return;
        }
        // Its first process ends at once; the keeper goes on outside this process's tree.
        while (::waitpid(first, nullptr, 0) < 0 && errno == EINTR) {
        }
        const std::string line = halvex::test::read_line(report_);
        std::istringstream words(line);
        std::string number;
        words >> number >> server >> keeper >> std::ws;
        std::string folder;
        std::getline(words, folder);
        if (number.empty() || number == "error" || folder.empty()) {
            error = line.empty() ? "the display keeper said nothing" : line;
            return;
        }
        home = folder;
        name = ":" + number;
        setenv("DISPLAY", name.c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        // WebKit's web process runs without its sandbox as root on these machines.
        setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
        setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home / "no-bus").string()).c_str(), 1);
        setenv("HOME", home.c_str(), 1);
        setenv("LOCALAPPDATA", (home / "local").c_str(), 1);
        setenv("APPDATA", (home / "roaming").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
        setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    }
    ~PrivateDisplay() {
        // The keeper ends the display and removes its folder, then its end of the pipe closes.
        if (lifeline_ >= 0) ::close(lifeline_);
        if (report_ < 0) return;
        halvex::test::read_to_end(report_);
        ::close(report_);
    }
    int lifeline_ = -1;  // only this process holds its write end
    int report_ = -1;
};

}  // namespace halvex::shell::testing
