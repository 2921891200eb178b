/*
 * Runs the sidecar's single-threaded event loop, with one poll waiting on both stop signals
 * (through a signalfd) and command lines (on standard input). The poll's timeout is the time left
 * until the next sample. Each sample is taken by SensorSampler, written as one output line to
 * standard output while that stream stays open, and published to SampleStore, whose tree text the
 * TreeServer thread serves. Command lines pass through LineSplitter and are dispatched by their
 * parsed kind; fan commands go to a FanController that is given the GuardianProcess. Whatever ends
 * the loop, controller.restore_all() runs before the server stops and the signal descriptor
 * closes.
 */
#include "sidecar_loop.hpp"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <variant>

#include "fan_controller.hpp"
#include "input_command.hpp"
#include "platform/line_splitter.hpp"
#include "output_line.hpp"
#include "restore_guardian.hpp"
#include "sample_store.hpp"
#include "sensor_sampler.hpp"
#include "stream_writer.hpp"
#include "tree_server.hpp"

namespace tarnvel {

namespace {

// Seconds from the monotonic clock, so sample timing is unaffected by wall-clock changes; e.g.
// tv_sec 12 and tv_nsec 500000000 give 12.5.
double monotonic_seconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A pipe or socket of ours never blocks the loop; a terminal is left as it is.
void make_nonblocking_if_pipe(int fd) {
    // Only FIFOs and sockets get O_NONBLOCK, and a failed fstat leaves the descriptor as it is.
    // With the flag set, a full pipe makes write return EAGAIN instead of blocking, which
    // write_line turns into a drop or a bounded wait.
    struct stat st {};
    if (::fstat(fd, &st) != 0) return;
    if (!S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode)) return;
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Targets come from the sampler's reported fans: "all" takes every reported controllable fan, and
// any other id must name one reported fan that is controllable. A rejected command is logged and
// changes nothing. Manual mode sets command.speed, and any other mode hands the fan back to
// automatic control. A failure on one target is logged, and the remaining targets are still
// processed.
void apply_fan_command(const SetFan& command, const SensorSampler& sampler, FanController& controller) {
    std::vector<const FanChannel*> targets;
    if (command.id == "all") {
        targets = sampler.reported_controllable_fans();
        if (targets.empty()) {
            log_error("set_fan all: no controllable fan");
            return;
        }
    } else {
        const FanChannel* fan = sampler.find_reported_fan(command.id);
        if (!fan) {
            log_error("set_fan: no fan reported with id \"" + command.id + "\"");
            return;
        }
        if (!fan->controllable) {
            log_error("set_fan: fan \"" + command.id + "\" cannot be controlled here");
            return;
        }
        targets.push_back(fan);
    }
    for (const FanChannel* fan : targets) {
        FanControlFiles files{fan->id, fan->pwm_path, fan->enable_path};
        std::string error;
        bool ok = command.mode == FanMode::Manual ? controller.set_manual(files, command.speed, &error)
                                                  : controller.set_auto(files, &error);
        if (!ok) log_error("set_fan: " + error);
    }
}

}  // namespace

int run_sidecar(const TarnvelConfig& config) {
    // With SIGPIPE ignored, a write to a closed stdout or stderr pipe fails with EPIPE, which
    // write_line reports as Closed, instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGHUP);
    // Blocked before any thread starts, so every thread inherits the mask and only the loop sees them.
    ::pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    // The blocked stop signals become readable on this descriptor. If signalfd fails it is -1,
    // which poll skips, and the loop then ends only on end of input or a poll error.
    int signal_fd = ::signalfd(-1, &stop_signals, SFD_CLOEXEC | SFD_NONBLOCK);

    make_nonblocking_if_pipe(STDOUT_FILENO);
    make_nonblocking_if_pipe(STDERR_FILENO);

    SensorSampler sampler(config);
    SampleStore store;
    GuardianProcess guardian;
    FanController controller(&guardian);
    bool stdout_open = true;

    // Once a write reports Closed, output lines stop for good, but samples are still taken and
    // published so the tree keeps updating. A Dropped line is lost and stdout stays open.
    auto sample_once = [&](double now) {
        SensorSample sample = sampler.take_sample(now);
        if (stdout_open) {
            std::string line = output_line_json(sample.output);
            line.push_back('\n');
            if (write_line(STDOUT_FILENO, line) == WriteResult::Closed) stdout_open = false;
        }
        store.publish(std::move(sample));
    };

    // A first sample is published before the server starts, so the store already holds one when
    // the server first asks for tree text.
    double last_sample = monotonic_seconds();
    sample_once(last_sample);

    TreeServer server;
    // The body lambda captures only the store and runs on the server's thread. A failed bind is
    // logged and the loop runs on without the tree.
    if (server.start(config.port, [&store] { return store.tree_text(); })) {
        log_error("sensor tree on http://127.0.0.1:" + std::to_string(server.port()) + "/data.json");
    } else {
        log_error("port " + std::to_string(config.port) +
                  " on 127.0.0.1 is taken; the sensor tree is not served, output lines and commands go on");
    }

    long long interval_ms = DEFAULT_INTERVAL_MS;
    double next_sample = last_sample + interval_ms / 1000.0;
    halvex::platform::LineSplitter splitter;
    bool running = true;

    // A poll-rate command reschedules from the last sample, not from now. With the last sample at
    // 10.0 s and a new rate of 250 ms, the next sample is due at 10.25 s; if that is already past,
    // it fires on the next pass.
    auto handle_line = [&](std::string_view line) {
        InputCommand command = parse_input_line(line);
        if (auto* ignored = std::get_if<IgnoredLine>(&command)) {
            log_error("ignored input line: " + ignored->reason);
        } else if (auto* rate = std::get_if<SetPollRate>(&command)) {
            interval_ms = rate->rate_ms;
            next_sample = last_sample + interval_ms / 1000.0;
        } else if (auto* fan = std::get_if<SetFan>(&command)) {
            apply_fan_command(*fan, sampler, controller);
        }
    };
    auto overlong = [] { log_error("ignored input line: longer than 64 KiB"); };

    char buffer[8192];
    while (running) {
        double now = monotonic_seconds();
        // This is the time until next_sample rounded to whole milliseconds and clamped to
        // 0..60000. For example, 0.3496 s left gives 349.6 + 0.5 = 350.1, which truncates to 350
        // ms. An overdue sample gives 0, so poll returns at once.
        int timeout_ms = static_cast<int>(std::clamp((next_sample - now) * 1000.0 + 0.5, 0.0, 60000.0));
        pollfd fds[2] = {{signal_fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        int n = ::poll(fds, 2, timeout_ms);
        // EINTR just falls through to the sample check. Any other poll failure ends the loop and
        // still reaches the fan restoration below.
        if (n < 0 && errno != EINTR) break;
        // The siginfo is read only to drain the descriptor; each of the three stop signals ends
        // the loop the same way.
        if (n > 0 && (fds[0].revents & POLLIN)) {
            signalfd_siginfo info{};
            (void)!::read(signal_fd, &info, sizeof info);
            break;
        }
        // POLLHUP and POLLERR also lead to a read, so input still buffered is taken first and the
        // end then shows as 0 or an error.
        if (n > 0 && fds[1].revents) {
            if (fds[1].revents & POLLNVAL) break;  // no standard input at all
            ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (got > 0) {
                splitter.feed(std::string_view(buffer, static_cast<std::size_t>(got)), handle_line, overlong);
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                splitter.finish(handle_line);
                break;  // end of input: the application is gone or asked us to stop
            }
        }
        // The clock is read again because poll may have waited out its timeout or input was
        // handled. next_sample advances by one interval from the schedule, not from now, so timing
        // does not drift: at 1 s, a sample due at 5.0 and taken at 5.02 sets the next one at 6.0.
        // After a stall from 5.0 to 8.4, 6.0 is already past, so the next becomes 9.4 instead of
        // three catch-up samples.
        now = monotonic_seconds();
        if (now >= next_sample) {
            last_sample = now;
            sample_once(now);
            next_sample += interval_ms / 1000.0;
            if (next_sample <= now) next_sample = now + interval_ms / 1000.0;  // fell behind: no burst
        }
    }

    // restore_all runs on every exit path of the loop, before the server thread is stopped.
    controller.restore_all();
    server.stop();
    if (signal_fd >= 0) ::close(signal_fd);
    return 0;
}

}  // namespace tarnvel
