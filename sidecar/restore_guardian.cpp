/*
 * Keeps fan originals alive outside the sidecar. On the sidecar side, GuardianProcess starts a
 * copy of the same executable with GUARDIAN_ARGUMENT on its first message. It then writes
 * tab-separated hold and release lines into a pipe on that copy's standard input. On the guardian
 * side, run_restore_guardian keeps the held fans in a map by pwm path until the pipe reaches its
 * end, which happens when the sidecar closes it or dies, and then restores each one. restore_fan
 * is the write-back both sides share.
 */
#include "restore_guardian.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <vector>

#include "platform/line_splitter.hpp"
#include "stream_writer.hpp"
#include "sysfs_files.hpp"

// Passed to posix_spawn so the guardian gets the sidecar's environment.
extern char** environ;

namespace tarnvel {

namespace {

// A tab or newline inside a field would shift or split the line the guardian parses.
bool safe_field(const std::string& text) {
    return text.find('\t') == std::string::npos && text.find('\n') == std::string::npos;
}

std::vector<std::string> split_tabs(std::string_view line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        auto tab = line.find('\t', start);
        // Empty fields are kept: "a\t\tb" gives three fields, and an empty line gives one.
        fields.emplace_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    return fields;
}

}  // namespace

bool restore_fan(const FanOriginal& original, std::string* error) {
    std::string why;
    // The duty is written first, then the mode. The mode is written even when the duty failed, and
    // a mode error replaces a duty error in *error.
    bool duty_ok = write_text_file(original.fan.pwm_path, original.duty, &why);
    if (!duty_ok && error) *error = "cannot restore the duty of " + original.fan.id + ": " + why;
    if (!write_text_file(original.fan.enable_path, original.enable, &why)) {
        if (error) *error = "cannot restore the mode of " + original.fan.id + ": " + why;
        return false;
    }
    return duty_ok;
}

GuardianProcess::~GuardianProcess() {
    // Closing the write end is what the guardian sees as end of input.
    if (pipe_ >= 0) ::close(pipe_);  // the guardian restores what it still holds and ends
    if (pid_ > 0) {
        // It ends at once when nothing is held; do not hang the sidecar's exit on it otherwise.
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) != 0) break;
            ::usleep(5000);
        }
    }
}

bool GuardianProcess::start() {
    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of the child, except the read end duplicated onto its
    // standard input, which dup2 leaves open across exec.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    // Standard output goes to /dev/null, so the guardian cannot write into the sidecar's output
    // stream; standard error is inherited.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    // An empty signal mask, so signals blocked in the sidecar are not blocked in the guardian.
    posix_spawnattr_setsigmask(&attr, &none);
    // Its own process group: a terminal's Ctrl-C or a group kill aimed at the sidecar misses it.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    std::string path = executable_;
    std::string argument = GUARDIAN_ARGUMENT;
    char* argv[] = {path.data(), argument.data(), nullptr};
    int rc = ::posix_spawn(&pid_, path.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(fds[0]);
    // Without a child there is nobody to read, so the write end is closed as well.
    if (rc != 0) {
        ::close(fds[1]);
        pid_ = -1;
        return false;
    }
    // Only the write end stays with the sidecar.
    pipe_ = fds[1];
    return true;
}

bool GuardianProcess::send(const std::string& line) {
    // A failure is final: once failed_ is set, every later hold and release is turned away without
    // a retry.
    if (failed_) return false;
    if (pipe_ < 0 && !start()) {
        failed_ = true;
        log_error("the fan restore guardian could not be started");
        return false;
    }
    std::size_t done = 0;
    while (done < line.size()) {
        // Loops over partial writes and restarts on EINTR; a write of zero bytes is treated as
        // loss of the guardian.
        ssize_t n = ::write(pipe_, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failed_ = true;
            log_error("the fan restore guardian is gone");
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool GuardianProcess::hold(const FanOriginal& o) {
    // An unsafe field refuses the hold without sending anything, and the caller then logs the fan
    // as unguarded.
    if (!safe_field(o.fan.id) || !safe_field(o.fan.pwm_path) || !safe_field(o.fan.enable_path) ||
        !safe_field(o.enable) || !safe_field(o.duty))
        return false;
    // Fields in order: id, pwm path, enable path, duty, mode.
    return send("hold\t" + o.fan.id + "\t" + o.fan.pwm_path + "\t" + o.fan.enable_path + "\t" + o.duty + "\t" +
                o.enable + "\n");
}

void GuardianProcess::release(const std::string& pwm_path) {
    // Nothing is sent when the guardian was never started, since it then holds nothing.
    if (pipe_ < 0 || !safe_field(pwm_path)) return;
    (void)send("release\t" + pwm_path + "\n");
}

int run_restore_guardian(int input_fd) {
    // Terminal and group signals are ignored so the guardian lives to see end of input. SIGPIPE is
    // ignored so that failed writes cannot end it.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(sig, SIG_IGN);
    std::map<std::string, FanOriginal> held;
    halvex::platform::LineSplitter splitter;
    auto on_line = [&](std::string_view line) {
        auto fields = split_tabs(line);
        if (fields.size() == 6 && fields[0] == "hold") {
            // A repeated hold for the same pwm path replaces the earlier one; lines of any other
            // shape are ignored.
            held[fields[2]] = FanOriginal{{fields[1], fields[2], fields[3]}, fields[5], fields[4]};
        } else if (fields.size() == 2 && fields[0] == "release") {
            held.erase(fields[1]);
        }
    };
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(input_fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // Zero bytes means end of input, and a read error ends the loop the same way; either one
        // leads to restoring.
        if (n <= 0) break;
        splitter.feed(std::string_view(buffer, static_cast<std::size_t>(n)), on_line);
    }
    // A last line without a newline still counts.
    splitter.finish(on_line);
    for (const auto& [path, original] : held) {
        std::string error;
        if (!restore_fan(original, &error)) log_error(error);
    }
    // Always 0, even when a restore failed; failures only go to standard error.
    return 0;
}

}  // namespace tarnvel
