/*
 * Starts bin/Tarnvel with its standard input, output and error on pipes, using the parent's
 * environment with chosen variables overridden. A test can write command lines, read output and
 * error lines with timeouts, signal the child and wait for its exit. Each stream reads through its
 * own buffer, so bytes after a newline stay for the next call, and error lines are also kept so a
 * text already seen can be found again. alive() records the exit status once the child is reaped,
 * and the destructor kills and reaps it only if that never happened.
 */
#pragma once
// The real bin/Tarnvel as a child process on real pipes, for the tests that drive it the way
// the application does: command lines in, output lines out, the sensor tree over loopback.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// The process environment, walked to copy every variable the test does not override.
extern char** environ;

namespace tarnvel::testing {

// HALVEX_BUILD_DIR must be defined at compile time; the program is run from that build folder.
inline std::string tarnvel_executable() { return std::string(HALVEX_BUILD_DIR) + "/bin/Tarnvel"; }

class TarnvelProcess {
public:
    // closed_stdout: the child starts with no standard output at all.
    explicit TarnvelProcess(const std::map<std::string, std::string>& env, bool closed_stdout = false) {
        // Every pipe end is close-on-exec so none leaks into the child. dup2 onto 0, 1 and 2
        // yields descriptors without that flag, so only those three survive exec.
        int in[2], out[2], err[2];
        if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC))
            throw std::runtime_error("pipe2 failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        // With closed_stdout, descriptor 1 is closed instead of redirected, so the child starts
        // with no standard output; out is still created and its write end closed below.
        if (closed_stdout) posix_spawn_file_actions_addclose(&actions, 1);
        else posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        std::vector<std::string> vars;
        // Variables named in env are dropped here and appended below, so each key appears once,
        // with the test's value.
        for (char** e = environ; *e; ++e) {
            std::string var(*e);
            std::string key = var.substr(0, var.find('='));
            if (!env.count(key)) vars.push_back(var);
        }
        for (const auto& [key, value] : env) vars.push_back(key + "=" + value);
        // envp points into the strings of vars, which must stay alive and unmoved until
        // posix_spawn returns.
        std::vector<char*> envp;
        for (auto& v : vars) envp.push_back(v.data());
        envp.push_back(nullptr);
        std::string path = tarnvel_executable();
        char* argv[] = {path.data(), nullptr};
        int rc = ::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data());
        // Next the parent closes the child's pipe ends, even when spawning failed. Otherwise reads
        // here would never see end of file after the child exits, and the child would never see
        // end of input after close_stdin.
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        if (rc != 0) throw std::runtime_error("posix_spawn failed");
        stdin_ = in[1];
        stdout_ = out[0];
        stderr_ = err[0];
    }

    // Closes the test's pipe ends, then kills and reaps the child unless alive or wait_exit
    // already reaped it, so no child outlives the object.
    ~TarnvelProcess() {
        close_stdin();
        close_stdout();
        if (stderr_ >= 0) ::close(stderr_);
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // Writes all of text, looping over partial writes. Returns false if stdin was already closed
    // here or a write fails, possibly after part of the text was sent.
    bool send(const std::string& text) {
        if (stdin_ < 0) return false;
        std::size_t done = 0;
        while (done < text.size()) {
            ssize_t n = ::write(stdin_, text.data() + done, text.size() - done);
            if (n < 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    void close_stdin() {
        if (stdin_ >= 0) ::close(stdin_);
        stdin_ = -1;
    }
    void close_stdout() {
        if (stdout_ >= 0) ::close(stdout_);
        stdout_ = -1;
    }

    // Returns the next line without its newline, or nothing on timeout or end of output; text past
    // the newline waits in out_buffer_.
    std::optional<std::string> read_stdout_line(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return read_line(stdout_, out_buffer_, timeout);
    }

    // Standard error lines until one contains the text; all lines read so far are kept.
    bool wait_for_stderr(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        // One deadline covers the whole wait, and each read gets only the time left.
        auto deadline = std::chrono::steady_clock::now() + timeout;
        // Lines already collected are searched first, so a text seen by an earlier call is found
        // again at once.
        for (const auto& line : stderr_lines_)
            if (line.find(text) != std::string::npos) return true;
        while (std::chrono::steady_clock::now() < deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            auto line = read_line(stderr_, err_buffer_, left);
            // A timeout or a closed error stream ends the wait with false.
            if (!line) return false;
            stderr_lines_.push_back(*line);
            if (line->find(text) != std::string::npos) return true;
        }
        return false;
    }
    const std::vector<std::string>& stderr_lines() const { return stderr_lines_; }

    // The port of "sensor tree on http://127.0.0.1:{port}/data.json".
    int tree_port() {
        if (!wait_for_stderr("sensor tree on http://127.0.0.1:")) return 0;
        for (const auto& line : stderr_lines_) {
            auto at = line.find("127.0.0.1:");
            if (at != std::string::npos) return std::stoi(line.substr(at + 10));
        }
        return 0;
    }

    // Only sends the signal; the exit is observed later through alive or wait_exit.
    void signal(int sig) { ::kill(pid_, sig); }

    // Reaps without blocking. Once reaped, the status is kept and exited_ is set, because a reaped
    // pid cannot be waited on again.
    bool alive() {
        if (exited_) return false;
        int status = 0;
        pid_t got = ::waitpid(pid_, &status, WNOHANG);
        if (got == pid_) {
            exited_ = true;
            status_ = status;
            return false;
        }
        return true;
    }

    // The exit status (as waitpid reports it), or nothing when it has not ended in time.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (alive()) {
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return status_;
    }

private:
    // Serves a buffered line first, even after the descriptor is closed. Otherwise it polls for
    // the time left and appends one read of up to 4096 bytes per round. A timeout, end of file or
    // read error gives nothing and leaves any partial line in the buffer.
    static std::optional<std::string> read_line(int fd, std::string& buffer, std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto newline = buffer.find('\n');
            if (newline != std::string::npos) {
                std::string line = buffer.substr(0, newline);
                buffer.erase(0, newline + 1);
                return line;
            }
            // A negative descriptor means the stream was closed here, so only buffered lines can
            // still be returned.
            if (fd < 0) return std::nullopt;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            char chunk[4096];
            ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

    pid_t pid_ = -1;
    int stdin_ = -1, stdout_ = -1, stderr_ = -1;
    // Bytes read past the last newline of each stream, kept for the next read.
    std::string out_buffer_, err_buffer_;
    // Every error line read so far, searched by wait_for_stderr and tree_port.
    std::vector<std::string> stderr_lines_;
    // Set together with status_ by alive once waitpid has reaped the child.
    bool exited_ = false;
    int status_ = 0;
};

// Polls until the check holds or the time is up; for waiting on another process, never for timing.
template <typename Check>
bool eventually(Check check, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (check()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return check();
}

}  // namespace tarnvel::testing
