#include "platform/signal_thread.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>

#include "platform/owned_thread.hpp"
#include "platform/unique_fd.hpp"
#include "platform/wake_event.hpp"

namespace halvex::platform {
namespace {

sigset_t stop_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGQUIT);
    return set;
}

// Waits for one of the signals, or for the wake-up; the signal's number, 0 for the wake-up.
int wait_for_stop_signal(int signals, int wake) {
    pollfd fds[2] = {{signals, POLLIN, 0}, {wake, POLLIN, 0}};
    for (;;) {
        const int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (fds[1].revents & POLLIN)) return 0;
        if (!(fds[0].revents & POLLIN)) continue;
        signalfd_siginfo info{};
        const ssize_t got = ::read(signals, &info, sizeof info);
        if (got == static_cast<ssize_t>(sizeof info)) return static_cast<int>(info.ssi_signo);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return 0;
    }
}

void on_stop_signal(int sig, const std::function<void()>& handler) noexcept {
    // The handler is called by the system on our behalf: it cannot pass an error on.
    try {
        if (handler) handler();
    } catch (...) {
        std::abort();
    }
    // Now the default action: the signal, sent again here, ends the process once unblocked in
    // this thread.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_kill(pthread_self(), sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    // Only reached if the default action does not end the process.
    std::_Exit(128 + sig);
}

// The process's signal thread: its run, and the wake-up that ends its wait.
class SignalThread {
public:
    SignalThread() : thread_("signals") {}
    SignalThread(const SignalThread&) = delete;
    SignalThread& operator=(const SignalThread&) = delete;
    ~SignalThread() { stop(); }

    void start(std::function<void()> handler) {
        stop();
        const sigset_t set = stop_signals();
        auto signals = std::make_shared<UniqueFd>(::signalfd(-1, &set, SFD_CLOEXEC));
        auto wake = std::make_shared<WakeEvent>();
        if (!*signals || !wake->valid()) throw std::system_error(errno, std::generic_category(), "signal descriptors");
        auto run = thread_.start([signals, wake, handler = std::move(handler)](const OwnedThread::Control&) {
            const int sig = wait_for_stop_signal(signals->get(), wake->fd());
            if (sig != 0) on_stop_signal(sig, handler);
        });
        if (!run) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "signal thread");
        std::lock_guard lock(mutex_);
        wake_ = std::move(wake);
    }

    void stop() {
        std::shared_ptr<WakeEvent> wake;
        {
            std::lock_guard lock(mutex_);
            wake = std::move(wake_);
        }
        if (wake) wake->raise();
        thread_.stop();
    }

private:
    std::mutex mutex_;
    std::shared_ptr<WakeEvent> wake_;  // under mutex_
    // Declared last: ended before the rest goes.
    OwnedThread thread_;
};

SignalThread& signal_thread() {
    static SignalThread thread;
    return thread;
}

}  // namespace

void block_stop_signals() {
    sigset_t set = stop_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void ignore_broken_pipes() {
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    sigaction(SIGPIPE, &ign, nullptr);
}

void start_signal_thread(std::function<void()> handler) {
    block_stop_signals();
    signal_thread().start(std::move(handler));
}

void stop_signal_thread() { signal_thread().stop(); }

}  // namespace halvex::platform
