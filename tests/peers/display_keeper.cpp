// A private X display (Xvfb) for a test program, ended with that program however the program
// ends: a normal exit, a failed assertion, a sanitizer's halt, an abort, a crash, or a kill by
// the test runner's time limit.
//   display_keeper <Xvfb arguments after the display's own>
// Standard input is the program's lifeline (a pipe whose write end only the program holds) and
// standard output a pipe to the program; standard error and Xvfb's output go nowhere the
// program's runner waits on. The keeper
//  - leaves the program's process tree (its first process ends at once; the rest runs in a
//    session of its own), so that what ends that tree does not end it before its work is done;
//  - makes a folder of its own under TMPDIR (else /tmp) and starts Xvfb, with the folder as its
//    working folder and the kernel's SIGTERM to it should the keeper itself be killed;
//  - writes "<display number> <Xvfb's pid> <keeper's pid> <folder>" and a line end, or
//    "error <what failed>" when there is no display;
//  - waits for the end of its standard input: the program closed its end, or is gone;
//  - ends Xvfb with SIGTERM (it removes its lock file and socket; SIGKILL after 10 s),
//    removes its folder and ends, which the program sees as the end of its pipe.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../platform/pipe_reading.hpp"

namespace {

// Closes every descriptor from `first` on: none of the program's (its runner's output, say)
// stays open here or in Xvfb.
void close_from(unsigned first) { ::syscall(SYS_close_range, first, ~0u, 0u); }

void say(const std::string& line) {
    const std::string text = line + "\n";
    for (std::size_t off = 0; off < text.size();) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data() + off, text.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        off += static_cast<std::size_t>(n);
    }
}

// Starts Xvfb; answers its pid (or -1) and the read end of the pipe its display number comes on.
pid_t start_display(const std::filesystem::path& folder, char** arguments, int& number_fd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    const pid_t keeper = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != keeper) ::_exit(127);
        const int null = ::open("/dev/null", O_RDWR);
        if (null < 0 || ::dup2(null, STDIN_FILENO) < 0 || ::dup2(null, STDOUT_FILENO) < 0 ||
            ::dup2(null, STDERR_FILENO) < 0 || ::chdir(folder.c_str()) != 0)
            ::_exit(127);
        // The display number's end, as descriptor 3, stays open across the start.
        if (fds[1] == 3 ? ::fcntl(3, F_SETFD, 0) != 0 : ::dup2(fds[1], 3) < 0) ::_exit(127);
        close_from(4);
        std::vector<std::string> words = {"Xvfb", "-displayfd", "3"};
        for (char** a = arguments; *a; ++a) words.emplace_back(*a);
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        ::execvp("Xvfb", argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return -1;
    }
    number_fd = fds[0];
    return pid;
}

void end_display(pid_t xvfb) {
    ::kill(xvfb, SIGTERM);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::waitpid(xvfb, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > give_up) {
            ::kill(xvfb, SIGKILL);
            ::waitpid(xvfb, nullptr, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

int main(int, char** argv) {
    // Out of the program's process tree: the program reaps this first process at once.
    const pid_t left = ::fork();
    if (left < 0) {
        say("error cannot fork");
        return 1;
    }
    if (left > 0) ::_exit(0);
    ::setsid();
    ::signal(SIGPIPE, SIG_IGN);
    close_from(3);

    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/halvex-window-test-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        say("error cannot make a folder under " + std::string(tmp && *tmp ? tmp : "/tmp"));
        return 1;
    }
    const std::filesystem::path folder = pattern;
    int number_fd = -1;
    const pid_t xvfb = start_display(folder, argv + 1, number_fd);
    std::string number;
    if (xvfb > 0) {
        number = halvex::test::read_line(number_fd);
        ::close(number_fd);
    }
    if (number.empty()) {
        say(xvfb > 0 ? "error Xvfb gave no display number (it is not installed, or it could not start)"
                     : "error no process for Xvfb");
    } else {
        say(number + " " + std::to_string(xvfb) + " " + std::to_string(::getpid()) + " " + folder.string());
        halvex::test::read_to_end(STDIN_FILENO);
    }
    if (xvfb > 0) end_display(xvfb);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return number.empty() ? 1 : 0;
}
