// A probe of the race check's self-test (scripts/check-races.sh --self-test):
//   race        two threads write one plain counter without a lock: a data race
//   quiet       the same two threads take a lock around each write
//   spawn-race  starts this program again with "race" and waits for it
// Ends with 0 when its threads are done.
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

extern char** environ;

namespace {

long counter = 0;
std::mutex counter_mutex;

void write_counter(bool locked) {
    for (int i = 0; i < 1000; ++i) {
        if (locked) {
            std::lock_guard lock(counter_mutex);
            ++counter;
        } else {
            ++counter;
        }
    }
}

int run_threads(bool locked) {
    std::thread a(write_counter, locked);
    std::thread b(write_counter, locked);
    a.join();
    b.join();
    std::printf("%ld\n", counter);
    return 0;
}

int spawn_racing_child(char* self) {
    char race[] = "race";
    char* argv[] = {self, race, nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, environ) != 0) return 2;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "race") == 0) return run_threads(false);
    if (std::strcmp(mode, "quiet") == 0) return run_threads(true);
    if (std::strcmp(mode, "spawn-race") == 0) return spawn_racing_child(argv[0]);
    std::fprintf(stderr, "race_probe: race | quiet | spawn-race\n");
    return 2;
}
