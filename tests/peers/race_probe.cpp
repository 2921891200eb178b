// A probe of the race check's self-test (scripts/check-races.sh --self-test):
//   race        two threads write one plain counter without a lock: a data race
//   quiet       the same two threads take a lock around each write
//   spawn-race  starts this program again with "race" and waits for it
//   main-loop-race      a thread hands work to the main thread through the program's own
//                       hand-over (run_on_main), then writes a plain value that the work
//                       writes too: a data race across the hand-over
//   main-loop-handover  a thread writes a plain value, then hands the work on it to the main
//                       thread through the program's own hand-over (run_on_main): no race
// Ends with 0 when its threads are done.
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "app_config/app_config.hpp"
#include "shell/browser_host.hpp"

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

int plain_value = 0;

// The program's window host, its loop running; `from_worker` runs on a thread the set-up starts.
int run_host_with_worker(const std::function<void(halvex::shell::BrowserApp&)>& from_worker) {
    halvex::shell::ShellHandlers handlers;
    halvex::shell::BrowserApp* host = nullptr;
    std::thread worker;
    handlers.setup = [&](halvex::shell::App&) -> std::optional<std::string> {
        worker = std::thread([&] { from_worker(*host); });
        return std::nullopt;
    };
    halvex::shell::BrowserApp app(halvex::app_config::build_app_context(halvex::app_config::PAGE_ASSETS), handlers);
    host = &app;
    app.run_event_loop();
    return 2;  // the handed work ends the program
}

void print_and_leave() {
    std::printf("%d\n", plain_value);
    std::fflush(stdout);
    std::_Exit(0);
}

int race_across_main_loop() {
    return run_host_with_worker([](halvex::shell::BrowserApp& host) {
        static std::atomic<bool> written{false};
        host.run_on_main([] {
            // Waits, unordered (a relaxed load orders nothing), until the worker has written.
            while (!written.load(std::memory_order_relaxed)) std::this_thread::yield();
            plain_value += 1;
            print_and_leave();
        });
        plain_value = 1;
        written.store(true, std::memory_order_relaxed);
    });
}

int hand_over_to_main_loop() {
    return run_host_with_worker([](halvex::shell::BrowserApp& host) {
        plain_value = 1;
        host.run_on_main([] {
            plain_value += 1;
            print_and_leave();
        });
    });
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
    if (std::strcmp(mode, "main-loop-race") == 0) return race_across_main_loop();
    if (std::strcmp(mode, "main-loop-handover") == 0) return hand_over_to_main_loop();
    std::fprintf(stderr, "race_probe: race | quiet | spawn-race | main-loop-race | main-loop-handover\n");
    return 2;
}
