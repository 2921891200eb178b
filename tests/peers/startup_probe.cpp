// Runs the program's start-up steps (stop hooks, watchdog, snapshot, sidecar) in a process of
// its own and then fails on purpose, so tests can watch the fatal-error paths end to end.
//   startup_probe panic-main     the main thread fails: expect the stop lines, the report on
//                                stderr and exit code 101
//   startup_probe panic-worker   a worker thread fails: the stop runs, the process survives,
//                                prints "[Probe] survived" and waits for a signal
//   startup_probe exit-all       the full exit (stop, leftovers by pid, exit code 0)
//   startup_probe started-exit   exits with code 0 at once after the line below (start-up timing)
//   startup_probe wait           only waits for a signal
// It prints "[Probe] started" once start-up is done, and runs only in a test's private world
// (see private_world.hpp).
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "core/startup.hpp"
#include "core/stop_sequence.hpp"
#include "platform/log_line.hpp"
#include "platform/thread_guard.hpp"
#include "private_world.hpp"

int main(int argc, char** argv) {
    halvex::test::require_private_world("startup_probe");
    const std::string mode = argc > 1 ? argv[1] : "wait";
    return halvex::platform::run_main_guarded([&]() -> int {
        auto snapshot = halvex::core::run_startup_steps();
        halvex::platform::write_stdout_line("[Probe] started");
        if (mode == "started-exit") std::_Exit(0);
        if (mode == "exit-all") halvex::core::exit_all_services();
        if (mode == "panic-main") throw std::runtime_error("probe failure on the main thread");
        if (mode == "panic-worker") {
            std::thread([] {
                halvex::platform::run_guarded("probe-worker", [] {
                    throw std::runtime_error("probe failure on a worker thread");
                });
            }).join();
            halvex::platform::write_stdout_line("[Probe] survived");
        }
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    });
}
