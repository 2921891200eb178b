// A program whose threads keep starting children on the program's fork thread
// (platform/fork_thread.hpp) while it ends, for the test of that thread's lifetime. Three
// threads each start children (/bin/sleep, with SIGKILL as their death signal) one after the
// other and print each child's pid; once six children have started, the program returns from
// main with 0 while the threads go on.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <signal.h>
#include <string>
#include <thread>

#include "platform/fork_thread.hpp"

extern char** environ;

namespace {

std::mutex output_mutex;
std::atomic<int> started{0};

}  // namespace

int main() {
    static const char* const candidates[] = {"/bin/sleep", "/usr/bin/sleep", nullptr};
    static char sleep_name[] = "sleep";
    static char seconds[] = "1000";
    static char* const arguments[] = {sleep_name, seconds, nullptr};
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0) return 2;
    halvex::platform::ChildPlan plan;
    plan.candidates = candidates;
    plan.argv = arguments;
    plan.envp = environ;
    plan.stdin_fd = null_fd;
    plan.stdout_fd = null_fd;
    plan.stderr_fd = null_fd;
    plan.death_signal = SIGKILL;
    plan.parent = ::getpid();
    for (int t = 0; t < 3; ++t) {
        std::thread([plan] {
            for (;;) {
                const halvex::platform::ForkResult forked = halvex::platform::fork_on_fork_thread(plan);
                if (forked.pid < 0) continue;
                std::lock_guard lock(output_mutex);
                const std::string line = std::to_string(forked.pid) + "\n";
                (void)!::write(STDOUT_FILENO, line.data(), line.size());
                ++started;
            }
        }).detach();
    }
    while (started.load() < 6) std::this_thread::yield();
    return 0;
}
