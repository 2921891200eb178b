// A program that takes its stop signals on the signal thread (platform/signal_thread.hpp), for
// the tests of that thread's lifetime. It starts the thread, then two idle threads of its own,
// says "ready" and waits for a signal. Its handler says on which thread it runs, then:
//   wait      returns
//   self      sends the program a stop signal (SIGINT) itself, then returns
//   held      waits until a file "release" exists in the working folder, then returns
// Ends by the signal that ran the handler, as the signal thread lets it.
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/signal_thread.hpp"

namespace {

void say(const std::string& text) {
    const std::string line = text + "\n";
    (void)!::write(STDOUT_FILENO, line.data(), line.size());
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode != "wait" && mode != "self" && mode != "held") {
        std::fprintf(stderr, "signal_thread_run: wait | self | held\n");
        return 2;
    }
    // SIGQUIT's default action would leave a core file.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    halvex::platform::start_signal_thread([mode] {
        char name[16] = {};
        ::pthread_getname_np(::pthread_self(), name, sizeof name);
        say(std::string("handler on ") + name);
        if (mode == "self") ::kill(::getpid(), SIGINT);
        if (mode == "held") {
            while (::access("release", F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // Threads started afterwards: none of them takes a stop signal.
    for (int i = 0; i < 2; ++i) {
        std::thread([] {
            for (;;) ::pause();
        }).detach();
    }
    say("ready");
    for (;;) ::pause();
}
