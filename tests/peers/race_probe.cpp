// A probe of the race check's self-test (scripts/check-races.sh --self-test):
//   race        two threads write one plain counter without a lock: a data race
//   quiet       the same two threads take a lock around each write
//   spawn-race  starts this program again with "race" and waits for it
//   main-loop-race      a thread hands work to the main thread through the program's own
//                       hand-over (run_on_main), then writes a plain value that the work
//                       writes too: a data race across the hand-over
//   main-loop-handover  a thread writes a plain value, then hands the work on it to the main
//                       thread through the program's own hand-over (run_on_main): no race
//   nested-loop-race, nested-loop-handover
//                       the same two, with the main thread waiting in a loop nested in work of
//                       its own: the handed work runs inside the library's dispatch
//   library-callback-race
//                       a thread has the library call back on the main thread (an idle
//                       callback), then writes a plain value that the callback writes too: a
//                       data race with the library's frames under one side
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

#include <glib.h>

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
// When `nested`, the set-up then waits in a loop of its own, as a library's modal wait would.
int run_host_with_worker(bool nested, const std::function<void(halvex::shell::BrowserApp&)>& from_worker) {
    halvex::shell::ShellHandlers handlers;
    halvex::shell::BrowserApp* host = nullptr;
    std::thread worker;
    handlers.setup = [&](halvex::shell::App&) -> std::optional<std::string> {
        worker = std::thread([&] { from_worker(*host); });
        while (nested) g_main_context_iteration(nullptr, TRUE);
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

std::atomic<bool> worker_wrote{false};

// The worker's side of a race: a plain write after the hand-over, and a flag that orders
// nothing (a relaxed store).
void write_after_handing_over() {
    plain_value = 1;
    worker_wrote.store(true, std::memory_order_relaxed);
}

// The main thread's side: waits, unordered, until the worker has written, then writes too.
void write_once_the_worker_has() {
    while (!worker_wrote.load(std::memory_order_relaxed)) std::this_thread::yield();
    plain_value += 1;
    print_and_leave();
}

int race_across_main_loop(bool nested) {
    return run_host_with_worker(nested, [](halvex::shell::BrowserApp& host) {
        host.run_on_main(write_once_the_worker_has);
        write_after_handing_over();
    });
}

int hand_over_to_main_loop(bool nested) {
    return run_host_with_worker(nested, [](halvex::shell::BrowserApp& host) {
        plain_value = 1;
        host.run_on_main([] {
            plain_value += 1;
            print_and_leave();
        });
    });
}

int race_into_library_callback() {
    return run_host_with_worker(false, [](halvex::shell::BrowserApp&) {
        g_idle_add(
            [](gpointer) -> gboolean {
                write_once_the_worker_has();
                return G_SOURCE_REMOVE;
            },
            nullptr);
        write_after_handing_over();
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
    if (std::strcmp(mode, "main-loop-race") == 0) return race_across_main_loop(false);
    if (std::strcmp(mode, "main-loop-handover") == 0) return hand_over_to_main_loop(false);
    if (std::strcmp(mode, "nested-loop-race") == 0) return race_across_main_loop(true);
    if (std::strcmp(mode, "nested-loop-handover") == 0) return hand_over_to_main_loop(true);
    if (std::strcmp(mode, "library-callback-race") == 0) return race_into_library_callback();
    std::fprintf(stderr,
                 "race_probe: race | quiet | spawn-race | main-loop-race | main-loop-handover | nested-loop-race | "
                 "nested-loop-handover | library-callback-race\n");
    return 2;
}
