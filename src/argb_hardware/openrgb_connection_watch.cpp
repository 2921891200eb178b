#include "argb_hardware/openrgb_connection_watch.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>

#include "argb_hardware/openrgb_server_launch.hpp"
#include "platform/thread_guard.hpp"

namespace halvex::argb_hardware {

OpenRgbConnectionWatch::OpenRgbConnectionWatch(OpenRgbClient& client, OpenRgbWatchHooks hooks, milliseconds first_pause,
                                               milliseconds pause_limit)
    : client_(client),
      hooks_(std::move(hooks)),
      first_pause_(std::max(first_pause, milliseconds(1))),
      pause_limit_(std::max(pause_limit, first_pause_)),
      thread_("openrgb-watch") {}

bool OpenRgbConnectionWatch::start() {
    std::lock_guard lock(mutex_);
    if (started_) return !stopped_;
    if (stopped_ || !client_.attach_watch()) return false;
    // The thread's first look at the stop waits for this lock: it starts after the start.
    const bool started = thread_
                             .start([this](const platform::OwnedThread::Control&) {
                                 platform::run_guarded("openrgb-watch", [this] { run(); });
                             })
                             .has_value();
    if (!started) platform::throw_failure("failed to spawn thread");
    started_ = true;
    return true;
}

void OpenRgbConnectionWatch::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        // A look waiting on a handshake ends at once: the shutdown ends its reads.
        if (connecting_.valid()) ::shutdown(connecting_.get(), SHUT_RDWR);
    }
    client_.wake_watch();
    thread_.close();
}

bool OpenRgbConnectionWatch::running() const {
    std::lock_guard lock(mutex_);
    return started_ && !stopped_;
}

bool OpenRgbConnectionWatch::stopping() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

bool OpenRgbConnectionWatch::sleep(int fd, std::optional<Clock::time_point> until, bool close_only) {
    const short events = close_only ? POLLRDHUP : POLLIN | POLLRDHUP;
    pollfd fds[2] = {{client_.watch_wake_fd(), POLLIN, 0}, {fd, events, 0}};
    int timeout = -1;
    if (until) {
        const auto left = std::chrono::ceil<milliseconds>(*until - Clock::now()).count();
        timeout = static_cast<int>(std::clamp<decltype(left)>(left, 0, 24 * 3600 * 1000));
    }
    if (::poll(fds, fd >= 0 ? 2 : 1, timeout) <= 0) return false;
    return fd >= 0 && fds[1].revents != 0;
}

bool OpenRgbConnectionWatch::look(bool& server_started) {
    server_started = hooks_.ask_for_server && hooks_.ask_for_server();
    const OpenRgbLink& link = client_.link();
    auto connected = link.connect_within(link.timings.retry_connect);
    auto* fd = std::get_if<platform::UniqueFd>(&connected);
    if (!fd) return false;
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return false;
        // A second descriptor of the socket, so that a stop can cut the handshake short however
        // the handshake's own descriptor ends.
        connecting_ = platform::UniqueFd(::fcntl(fd->get(), F_DUPFD_CLOEXEC, 3));
    }
    auto shaken = client_.prepare_connection(std::move(*fd));
    {
        std::lock_guard lock(mutex_);
        connecting_.reset();
    }
    auto* ready = std::get_if<OpenRgbClient::ReadyConnection>(&shaken);
    if (!ready) {
        client_.note_handshake_failed();
        return false;
    }
    return client_.adopt_connection(std::move(*ready), [this] { return stopping(); });
}

void OpenRgbConnectionWatch::run() {
    const auto stop = [this] { return stopping(); };
    const int wake = client_.watch_wake_fd();
    platform::DoublingBackoff pause(first_pause_, pause_limit_);
    std::optional<Clock::time_point> next_look, last_look;
    while (!stopping()) {
        std::uint64_t drained;
        (void)!::read(wake, &drained, sizeof drained);
        auto held = client_.held_connection(stop);
        if (!held) return;  // stopped, or the socket's lock is poisoned: nothing to watch any more
        if (*held) {
            next_look.reset();
            if (!sleep((*held)->fd, std::nullopt)) continue;
            auto check = client_.check_connection((*held)->number, stop);
            if (check && check->notice) {
                if (hooks_.device_list_changed) hooks_.device_list_changed();
                // What follows the notice waits out the gap, but for a close (or a change the
                // wake-up tells of), and is then read in one go.
                if (!check->closed) (void)sleep((*held)->fd, Clock::now() + kOpenRgbNoticeGap, true);
            }
            continue;
        }
        // Only the loss of a connection that served starts the pauses over.
        if (client_.take_served_loss()) pause.reset();
        if (!client_.looking()) {
            // Nothing known yet (no send and no scan went unanswered): told when that changes.
            next_look.reset();
            pause.reset();
            (void)sleep(-1, std::nullopt);
            continue;
        }
        const auto now = Clock::now();
        if (!next_look) next_look = now + pause.pause();
        // A send that found no server: soon, but not more often than the gap allows.
        if (client_.take_look_now())
            next_look = std::min(*next_look, last_look ? std::max(now, *last_look + kOpenRgbNoServerTryGap) : now);
        Clock::time_point due = *next_look;
        if (hooks_.server_start_due)
            if (auto start = hooks_.server_start_due(); start && (!last_look || *start > *last_look))
                due = std::min(due, *start);
        if (now < due) {
            (void)sleep(-1, due);
            continue;
        }
        last_look = now;
        bool server_started = false;
        const bool answered = look(server_started);
        // A server just started is looked for again soon; otherwise each pause doubles, also
        // after a look that found a server (until its connection has served).
        if (server_started) pause.reset();
        else (void)pause.take();
        if (answered) {
            next_look.reset();
            (void)client_.take_look_now();
            if (hooks_.server_answered) hooks_.server_answered();
            continue;
        }
        next_look = Clock::now() + pause.pause();
    }
}

namespace {

struct ProcessWatch {
    std::mutex mutex;
    bool stopped = false;
    std::unique_ptr<OpenRgbConnectionWatch> watch;
};

ProcessWatch& process_watch() {
    static ProcessWatch instance;
    return instance;
}

}  // namespace

bool start_openrgb_connection_watch(void (*server_answered)(), void (*device_list_changed)()) {
    ProcessWatch& process = process_watch();
    std::lock_guard lock(process.mutex);
    if (process.stopped) return false;
    if (!process.watch) {
        OpenRgbWatchHooks hooks;
        hooks.server_answered = server_answered;
        hooks.device_list_changed = device_list_changed;
        hooks.ask_for_server = [] { return start_openrgb_server(); };
        hooks.server_start_due = [] { return openrgb_server_start_due(openrgb_server_statics()); };
        const milliseconds first = openrgb_client().link().timings.look_pause;
        process.watch = std::make_unique<OpenRgbConnectionWatch>(openrgb_client(), std::move(hooks), first,
                                                                 std::max(first, kOpenRgbLookPauseLimit));
    }
    return process.watch->start();
}

void stop_openrgb_connection_watch() {
    ProcessWatch& process = process_watch();
    std::lock_guard lock(process.mutex);
    process.stopped = true;
    if (process.watch) process.watch->stop();
}

}  // namespace halvex::argb_hardware
