#pragma once
// Starts a whole program for a test: its own environment (no display, the outward settings of
// outward_settings.hpp pointed into the test's tree, and the race check's TSAN_OPTIONS, whose
// log path sends the program's race reports to the test program: race_reports.hpp), output
// into files.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "loopback_port.hpp"
#include "outward_settings.hpp"
#include "pipe_reading.hpp"
#include "platform/process_spawn.hpp"
#include "test_tree.hpp"

namespace halvex::test {

struct ProgramRun {
    pid_t pid = -1;
    fs::path out, err;

    std::string stdout_text() const { return read_text(out); }
    std::string stderr_text() const { return read_text(err); }

    // Waits for the end and answers the wait status.
    int wait() {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        pid = -1;
        return status;
    }
    ~ProgramRun() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            wait();
        }
    }
};

// The process tree a program started by start_program sees (HALVEX_PROC_ROOT): empty until a
// test lists in it processes of its own with expose_process.
inline fs::path private_proc_root(const TempTree& tree) { return tree.path("empty-proc"); }

// Lists one process this test started in the private process tree (a link to its real /proc
// entry), so that the program's process searches may find it, and nothing else.
inline void expose_process(const TempTree& tree, pid_t pid) {
    fs::create_directories(private_proc_root(tree));
    fs::create_directory_symlink("/proc/" + std::to_string(pid), private_proc_root(tree) / std::to_string(pid));
}

inline std::vector<std::string> test_environment(const TempTree& tree) {
    std::vector<std::string> env = outward_settings(tree.root());
    env.insert(env.end(), {
                              "PATH=/usr/local/bin:/usr/bin:/bin",
                              "HALVEX_SHELL=browser",
                          });
    if (const char* options = std::getenv("TSAN_OPTIONS")) env.push_back(std::string("TSAN_OPTIONS=") + options);
    return env;
}

// Starts program with args in working folder cwd; output to <tree>/<name>.out and .err.
// extra_env entries ("NAME=value") replace the test environment's entries of that name.
inline ProgramRun start_program(const TempTree& tree, const fs::path& program, const std::vector<std::string>& args,
                                const fs::path& cwd, const std::string& name = "run",
                                const std::vector<std::string>& extra_env = {}) {
    ProgramRun run;
    run.out = tree.path(name + ".out");
    run.err = tree.path(name + ".err");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, run.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, run.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    std::vector<std::string> argv_s{program.string()};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto env_s = test_environment(tree);
    for (const auto& extra : extra_env) {
        const std::string key = extra.substr(0, extra.find('=') + 1);
        std::erase_if(env_s, [&](const std::string& e) { return e.compare(0, key.size(), key) == 0; });
        env_s.push_back(extra);
    }
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (::posix_spawn(&run.pid, program.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) run.pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return run;
}

// A session bus of the test's own (a dbus-daemon listening in the tree, which starts no services
// for its clients), ended with this object, or with the test program however it ends. A program
// given address() as its DBUS_SESSION_BUS_ADDRESS meets there only the programs of the same test.
class PrivateSessionBus {
public:
    explicit PrivateSessionBus(const TempTree& tree) {
        const fs::path socket = tree.path("session-bus/bus");
        fs::create_directories(socket.parent_path());
        const fs::path config = tree.write("session-bus/bus.conf",
                                           "<busconfig><type>session</type><listen>unix:path=" + socket.string() +
                                               "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                               "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/><allow own=\"*\"/>"
                                               "</policy></busconfig>\n");
        platform::SpawnOptions options;
        options.program = "dbus-daemon";
        options.search_path = true;
        options.arguments = {"--config-file=" + config.string(), "--nofork", "--print-address=1"};
        options.pipe_stdout = true;
        options.registry = &registry_;
        std::error_code ec;
        auto daemon = platform::spawn_process(options, ec);
        if (!daemon) return;
        daemon_ = std::move(*daemon);
        // The daemon prints its address once it listens.
        const std::string line = read_line(daemon_->stdout_pipe.get());
        if (line.rfind("unix:", 0) == 0) address_ = line;
    }
    ~PrivateSessionBus() {
        if (!daemon_) return;
        (void)platform::kill_process(*daemon_);
        (void)platform::wait_process(*daemon_);
    }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // Empty when the daemon did not start.
    const std::string& address() const { return address_; }

private:
    platform::ChildRegistry registry_;
    std::optional<platform::ChildProcess> daemon_;
    std::string address_;
};

inline std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

}  // namespace halvex::test
