#include "platform/signal_thread.hpp"
#include "platform/thread_name.hpp"

#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <thread>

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
    std::thread([handler = std::move(handler)]() noexcept {
        name_this_thread("signals");
        sigset_t set = stop_signals();
        int sig = 0;
        while (sigwait(&set, &sig) != 0) {
        }
        // The handler is called by the system on our behalf: it cannot pass an error on.
        try {
            if (handler) handler();
        } catch (...) {
            std::abort();
        }
        // Now the default action: the signal, still pending for the process or sent again
        // here, ends it once unblocked in this thread.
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
    }).detach();
}

}  // namespace halvex::platform
