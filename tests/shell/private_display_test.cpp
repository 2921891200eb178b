// The window tests' private display ends with the test program however the program ends: its
// X server and its folder are gone afterwards, and nothing of it ever holds the program's
// output, which the program's runner reads to its end.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "../platform/pipe_reading.hpp"
#include "../platform/test_tree.hpp"
#include "private_display.hpp"

extern char** environ;

namespace halvex::shell::testing {
namespace {

namespace fs = std::filesystem;

// Run by PrivateDisplay.EndsWithTheTestProgramHoweverItEnds as a program of its own (this test
// program again): makes the display, says what it is made of, waits until its input ends, then
// ends the way HALVEX_DISPLAY_PROBE names. Skipped elsewhere.
TEST(PrivateDisplayProbe, ProbeOfThePrivateDisplay) {
    const char* how = std::getenv("HALVEX_DISPLAY_PROBE");
    if (!how) GTEST_SKIP() << "run by PrivateDisplay.EndsWithTheTestProgramHoweverItEnds only";
    PrivateDisplay& display = PrivateDisplay::get();
    ASSERT_TRUE(display.ok()) << display.error;
    std::printf("display %s %d %d %s\n", display.name.c_str() + 1, display.server, display.keeper, display.home.c_str());
    std::fflush(stdout);
    halvex::test::read_to_end(STDIN_FILENO);
    const std::string way = how;
    if (way == "sanitizer-halt") std::_Exit(66);  // as a sanitizer's report ends a program
    if (way == "abort") std::abort();
    if (way == "kill") ::raise(SIGKILL);  // as a test runner's time limit ends it
    ADD_FAILURE() << "the program ends with a failed test";
}

int pidfd_of(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Whether the descriptor becomes readable (a pidfd: its process ended) within the limit, which
// only bounds a wait for something that is due.
bool readable_within(int fd, int limit_ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, limit_ms) == 1;
}

// Whether any descriptor of the process is the pipe.
bool holds_pipe(pid_t pid, ino_t pipe) {
    const std::string wanted = "pipe:[" + std::to_string(pipe) + "]";
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code link_ec;
        if (fs::read_symlink(fd.path(), link_ec).string() == wanted) return true;
    }
    return false;
}

bool xvfb_installed() {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"})
        if (::access((std::string(dir) + "/Xvfb").c_str(), X_OK) == 0) return true;
    return false;
}

struct Probe {
    pid_t pid = -1;
    int input = -1;   // the probe's standard input: closed to let it end
    int output = -1;  // its standard output and error, as a test runner reads them
    ino_t output_pipe = 0;
    std::string seen;

    ~Probe() {
        if (input >= 0) ::close(input);
        if (output >= 0) ::close(output);
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    // Reads until a line of the probe starts with `prefix` (answered without it), or the output ends.
    std::optional<std::string> line_starting(const std::string& prefix) {
        for (;;) {
            for (std::size_t at = 0, end; (end = seen.find('\n', at)) != std::string::npos; at = end + 1)
                if (seen.compare(at, prefix.size(), prefix) == 0) return seen.substr(at + prefix.size(), end - at - prefix.size());
            if (!readable_within(output, 120'000)) return std::nullopt;
            char buffer[4096];
            const ssize_t n = ::read(output, buffer, sizeof buffer);
            if (n <= 0) return std::nullopt;
            seen.append(buffer, static_cast<std::size_t>(n));
        }
    }
    // Whether the output ends (nothing holds it open any more) within the limit.
    bool output_ends_within(int limit_ms) {
        for (;;) {
            if (!readable_within(output, limit_ms)) return false;
            char buffer[4096];
            const ssize_t n = ::read(output, buffer, sizeof buffer);
            if (n <= 0) return true;
            seen.append(buffer, static_cast<std::size_t>(n));
        }
    }
};

// Starts this test program as the probe, with its temporary folders under `tmp`.
void start_probe(Probe& probe, const std::string& way, const fs::path& tmp) {
    int input[2], output[2];
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    struct stat st {};
    ASSERT_EQ(::fstat(output[0], &st), 0);
    probe.output_pipe = st.st_ino;
    std::vector<std::string> env_s;
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).rfind("TMPDIR=", 0) != 0) env_s.emplace_back(*e);
    env_s.push_back("TMPDIR=" + tmp.string());
    env_s.push_back("HALVEX_DISPLAY_PROBE=" + way);
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string(), filter = "--gtest_filter=PrivateDisplayProbe.*";
    char* argv[] = {self.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
    const int rc = ::posix_spawn(&probe.pid, self.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    probe.input = input[1];
    probe.output = output[0];
    ASSERT_EQ(rc, 0);
}

TEST(PrivateDisplay, EndsWithTheTestProgramHoweverItEnds) {
    if (!xvfb_installed()) GTEST_SKIP() << "Xvfb is not installed";
    struct Case {
        const char* way;
        bool signalled;
        int code;  // the exit code, or the signal
    } cases[] = {
        {"failed-assertion", false, 1},
        {"sanitizer-halt", false, 66},
        {"abort", true, SIGABRT},
        {"kill", true, SIGKILL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        test::TempTree tree;
        Probe probe;
        ASSERT_NO_FATAL_FAILURE(start_probe(probe, c.way, tree.root()));
        const auto said = probe.line_starting("display ");
        ASSERT_TRUE(said) << probe.seen;
        std::istringstream words(*said);
        std::string number, folder;
        pid_t server = -1, keeper = -1;
        words >> number >> server >> keeper >> std::ws;
        std::getline(words, folder);
        ASSERT_GT(server, 0) << *said;
        ASSERT_GT(keeper, 0) << *said;
        EXPECT_EQ(fs::path(folder).parent_path(), tree.root());
        const int server_end = pidfd_of(server), keeper_end = pidfd_of(keeper);
        ASSERT_GE(server_end, 0);
        ASSERT_GE(keeper_end, 0);
        EXPECT_FALSE(holds_pipe(server, probe.output_pipe)) << "the X server holds the program's output";
        EXPECT_FALSE(holds_pipe(keeper, probe.output_pipe)) << "the display's keeper holds the program's output";

        ::close(probe.input);
        probe.input = -1;
        int status = 0;
        ASSERT_EQ(::waitpid(probe.pid, &status, 0), probe.pid);
        probe.pid = -1;
        if (c.signalled) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.code) << status << "\n" << probe.seen;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.code) << status << "\n" << probe.seen;
        }
        EXPECT_TRUE(probe.output_ends_within(120'000)) << "the program's output is held open after its end";
        ASSERT_TRUE(readable_within(keeper_end, 120'000)) << "the display's keeper runs on";
        EXPECT_TRUE(readable_within(server_end, 0)) << "the X server runs on";
        EXPECT_FALSE(fs::exists(folder)) << folder;
        // Ended by SIGTERM, the X server removed its lock: nothing of the display is left.
        EXPECT_FALSE(fs::exists("/tmp/.X" + number + "-lock"));
        ::close(server_end);
        ::close(keeper_end);
    }
}

}  // namespace
}  // namespace halvex::shell::testing
