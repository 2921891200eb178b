/*
 * open_powershell_window looks for a terminal in the environment's search directory and starts it
 * running pwsh, or the user's shell, with a fixed banner. It keeps each console's pid and pidfd in
 * ProcessStatics::POWERSHELL_CHILD. The fake terminals are scripts that record their arguments in
 * a file named by their pid and then sleep, so each test can read what was launched and still has
 * a live process. close_all and the stop sequence end consoles through those pidfds, and each test
 * that opens consoles ends them before returning.
 */
#include "core/console_window.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>

#include "command_test_support.hpp"
#include "core/stop_sequence.hpp"

using halvex::core::ConsoleEnvironment;
using halvex::process_state::ProcessStatics;
using halvex::core::open_powershell_window;
using halvex::test::read_file;
using halvex::test::TempDir;
using halvex::test::write_file;
namespace fs = std::filesystem;

namespace {

// Mode 0755 makes the script executable, so both the launcher and execv can run it, and the #!
// line picks /bin/sh.
void write_script(const fs::path& p, const std::string& body) {
    write_file(p, "#!/bin/sh\n" + body);
    ::chmod(p.c_str(), 0755);
}

// A terminal stand-in: records its arguments one per line (written aside, then renamed, so a
// reader never sees a half-written record), then stays open like a window.
void fake_terminal(const fs::path& bin, const char* name) {
    // $$ is the script's own pid, the process the launcher started and reports, so recorded_args
    // can find the file from the reply. exec sleep keeps that same pid alive as the open window.
    write_script(bin / name,
                 "printf '%s\\n' \"$@\" > \"$0.args.$$.part\" && mv \"$0.args.$$.part\" \"$0.args.$$\"\n"
                 "exec sleep 30\n");
}

std::vector<std::string> recorded_args(const fs::path& bin, const char* name, pid_t pid) {
    const auto file = bin / (std::string(name) + ".args." + std::to_string(pid));
    // Waits up to 6000 × 10 ms = 60 s for the record to appear, then reads the file regardless.
    for (int i = 0; i < 6000 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<std::string> out;
    std::stringstream ss(read_file(file));
    std::string line;
    while (std::getline(ss, line)) out.push_back(line);
    return out;
}

// rfind(prefix, 0) == 0 is a starts-with test. Any reply not shaped as "PowerShell window opened
// (PID: N)" yields -1, which the ASSERT_GT checks reject. stol stops at the closing parenthesis.
pid_t pid_of(const std::string& reply) {
    const std::string prefix = "PowerShell window opened (PID: ";
    if (reply.rfind(prefix, 0) != 0 || reply.back() != ')') return -1;
    return static_cast<pid_t>(std::stol(reply.substr(prefix.size())));
}

// Ends every kept console as the stop sequence does, by its pidfd.
void close_all(ProcessStatics& s) {
    // The lock is held throughout so no open can change the list midway. waitid on the pidfd reaps
    // each console, and the list is cleared because its pidfds now name ended processes.
    auto lock = s.POWERSHELL_CHILD.lock();
    for (auto& c : *lock) {
        ::syscall(SYS_pidfd_send_signal, c.pidfd.get(), SIGKILL, nullptr, 0);
        siginfo_t info{};
        ::waitid(P_PIDFD, static_cast<id_t>(c.pidfd.get()), &info, WEXITED);
    }
    lock->clear();
}

}  // namespace

// The length is counted in bytes, so any multibyte character in the banner counts once per byte.
TEST(ConsoleWindow, BannerIsExactly360Bytes) {
    EXPECT_EQ(std::strlen(halvex::core::POWERSHELL_BANNER), 360u);
    EXPECT_NE(std::string(halvex::core::POWERSHELL_BANNER).find("'  HALVEX \xE2\x80\x94 HARDWARE TELEMETRY & POWERSHELL DECK  '"),
              std::string::npos);
}

TEST(ConsoleWindow, TerminalRunsPwshWithTheBannerAndEveryConsoleIsKept) {
    TempDir tmp;
    auto bin = tmp.path() / "bin";
    fs::create_directories(bin);
    fake_terminal(bin, "x-terminal-emulator");
    write_script(bin / "pwsh", "exit 0\n");
    ProcessStatics s;
    // The first field is the directory searched for the terminal and pwsh, the second is the shell
    // used when pwsh is absent. pwsh is present here, so the pwsh form is expected.
    ConsoleEnvironment env{bin.string(), "/bin/bash"};

    auto first = open_powershell_window(s, env);
    ASSERT_TRUE(first.ok) << first.text;
    pid_t pid1 = pid_of(first.text);
    ASSERT_GT(pid1, 0) << first.text;
    EXPECT_EQ(recorded_args(bin, "x-terminal-emulator", pid1),
              (std::vector<std::string>{"-e", (bin / "pwsh").string(), "-NoExit", "-ExecutionPolicy", "Bypass",
                                        "-Command", halvex::core::POWERSHELL_BANNER}));

    auto second = open_powershell_window(s, env);
    ASSERT_TRUE(second.ok);
    pid_t pid2 = pid_of(second.text);
    {
        auto lock = s.POWERSHELL_CHILD.lock();
        ASSERT_EQ(lock->size(), 2u);  // the first console is not lost
        EXPECT_EQ((*lock)[0].pid, pid1);
        EXPECT_EQ((*lock)[1].pid, pid2);
        EXPECT_TRUE((*lock)[0].pidfd.valid());
    }
    // Consoles that ended meanwhile are dropped (and reaped) at the next open.
    {
        auto lock = s.POWERSHELL_CHILD.lock();
        ::syscall(SYS_pidfd_send_signal, (*lock)[0].pidfd.get(), SIGKILL, nullptr, 0);
        // Its pidfd turns readable once it has ended.
        pollfd ended{(*lock)[0].pidfd.get(), POLLIN, 0};
        ASSERT_EQ(::poll(&ended, 1, 60000), 1);
    }
    auto third = open_powershell_window(s, env);
    ASSERT_TRUE(third.ok);
    {
        auto lock = s.POWERSHELL_CHILD.lock();
        // The ended console was dropped and the third appended after pid2, so the list keeps open
        // order.
        ASSERT_EQ(lock->size(), 2u);
        EXPECT_EQ((*lock)[0].pid, pid2);
    }
    close_all(s);
}

TEST(ConsoleWindow, WithoutPwshTheUserShellShowsTheBanner) {
    TempDir tmp;
    auto bin = tmp.path() / "bin";
    fs::create_directories(bin);
    fake_terminal(bin, "xterm");
    auto shell = tmp.path() / "my shell";
    write_script(shell, "echo \"interactive shell $1\"\n");
    ConsoleEnvironment env{bin.string(), shell.string()};

    // console_command gives the terminal's argv without starting it. The shell path contains a
    // space, so the final screen line appears only if the inner command keeps that path whole.
    auto command = halvex::core::console_command(env);
    ASSERT_TRUE(command.has_value());
    ASSERT_GE(command->size(), 3u);
    EXPECT_EQ((*command)[0], (bin / "xterm").string());
    EXPECT_EQ((*command)[1], "-e");

    // Run what the terminal would run, without the terminal, and read the screen.
    std::vector<std::string> inner(command->begin() + 2, command->end());
    // The child's stdout goes to the pipe, and the read loop ends at EOF, once every process
    // holding the write end has exited. _exit(127) after a failed execv stops the child from
    // running the rest of the test.
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        std::vector<char*> argv;
        for (auto& a : inner) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string screen;
    char buf[512];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) screen.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The expected screen is three coloured banner lines framed by 51-character rules, the
    // connected message, a blank line, then the shell's own output showing it got -i.
    const std::string rule(51, '=');
    EXPECT_EQ(screen, "\033[96m" + rule + "\033[0m\n\033[36m  HALVEX \xE2\x80\x94 HARDWARE TELEMETRY & POWERSHELL DECK  \033[0m\n"
                      "\033[96m" + rule + "\033[0m\n\033[37mInteractive PowerShell terminal connected.\033[0m\n\n"
                      "interactive shell -i\n");

    ProcessStatics s;
    auto r = open_powershell_window(s, env);
    ASSERT_TRUE(r.ok);
    // The terminal records every argument after its own path, so the count is one less than the
    // command vector's size.
    EXPECT_EQ(recorded_args(bin, "xterm", pid_of(r.text)).size(), command->size() - 1);
    close_all(s);
}

TEST(ConsoleWindow, NoTerminalAnswersTheErrorAndKeepsNothing) {
    TempDir tmp;
    ProcessStatics s;
    // The search directory is empty, so no terminal is found, the reply carries the system error
    // text and nothing is kept.
    auto r = open_powershell_window(s, ConsoleEnvironment{tmp.path().string(), "/bin/sh"});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "Failed to open PowerShell: No such file or directory");
    EXPECT_TRUE(s.POWERSHELL_CHILD.lock()->empty());
}

// The stop sequence closes every console opened, not only the last one.
TEST(ConsoleWindow, StopSequenceClosesEveryConsole) {
    TempDir tmp;
    auto bin = tmp.path() / "bin";
    fs::create_directories(bin);
    fake_terminal(bin, "x-terminal-emulator");
    ProcessStatics s;
    ConsoleEnvironment env{bin.string(), "/bin/sh"};
    std::vector<pid_t> pids;
    for (int i = 0; i < 3; ++i) {
        auto r = open_powershell_window(s, env);
        ASSERT_TRUE(r.ok) << r.text;
        pids.push_back(pid_of(r.text));
    }
    std::vector<std::string> lines;
    halvex::core::StopContext ctx;
    ctx.core = &s;
    ctx.out = [&](std::string_view l) { lines.emplace_back(l); };
    // One line per kept console is expected, in open order. The /proc checks run right after it
    // returns, so each console must already be gone.
    halvex::core::close_powershell_window(ctx);
    ASSERT_EQ(lines.size(), 3u);
    for (std::size_t i = 0; i < pids.size(); ++i) {
        EXPECT_EQ(lines[i], "[Halvex] Closing background PowerShell window (PID: " + std::to_string(pids[i]) + ")...");
        EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pids[i]))) << pids[i];
    }
    EXPECT_TRUE(s.POWERSHELL_CHILD.lock()->empty());
}
