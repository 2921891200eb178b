// Start-up up to the shell hand-over, and the Conflict Guard watchdog's look at /proc.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "argb_hardware/conflict_guard.hpp"
#include "core/startup.hpp"
#include "platform/process_list.hpp"

using namespace halvex;
namespace fs = std::filesystem;

namespace {

struct NoCloser : platform::ProcessCloser {
    bool close(pid_t) override { return false; }
};

// One watchdog look: list every process in /proc (names only) and walk it for a conflict.
void BM_WatchdogPassOverProc(benchmark::State& state) {
    std::atomic<bool> running{true};
    std::atomic<std::uint32_t> server_pid{0};
    NoCloser closer;
    argb_hardware::ConflictGuardDeps deps;
    deps.list_processes = [] { return platform::list_processes("/proc"); };
    deps.closer = &closer;
    deps.out = [](std::string_view) {};
    deps.services_running = &running;
    deps.openrgb_server_pid = &server_pid;
    argb_hardware::ConflictGuard guard(deps);
    std::size_t processes = platform::list_processes("/proc").size();
    for (auto _ : state) benchmark::DoNotOptimize(guard.conflict_present());
    state.counters["processes"] = static_cast<double>(processes);
}
BENCHMARK(BM_WatchdogPassOverProc)->Unit(benchmark::kMicrosecond);

// From clearing SERVICES_RUNNING to the watchdog thread's end, with the real 1.5 s interval:
// range(0) = 1 wakes it as the stop sequence does, 0 only clears the flag (it then ends at its
// next check, after the sleep it is in).
void BM_WatchdogEndAfterFlagCleared(benchmark::State& state) {
    const bool wake = state.range(0) == 1;
    for (auto _ : state) {
        std::atomic<bool> running{false};  // the start sets it
        std::atomic<std::uint32_t> server_pid{0};
        std::atomic<bool> stopped{false};
        NoCloser closer;
        argb_hardware::ConflictGuardDeps deps;
        deps.list_processes = [] { return std::vector<platform::ProcessInfo>{}; };
        deps.closer = &closer;
        deps.out = [&](std::string_view line) {
            if (line == "[Conflict Guard] Watchdog stopped.") stopped = true;
        };
        deps.services_running = &running;
        deps.openrgb_server_pid = &server_pid;
        argb_hardware::ConflictGuard guard(deps);
        guard.start_conflict_watchdog();
        // Clear at a random point of its sleep.
        std::this_thread::sleep_for(std::chrono::milliseconds(50 + (std::rand() % 1400)));
        auto start = std::chrono::steady_clock::now();
        running = false;
        if (wake) guard.wake();
        guard.await_stopped(std::chrono::seconds(10));
        auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        if (!stopped) state.SkipWithError("no stop line");
    }
}
BENCHMARK(BM_WatchdogEndAfterFlagCleared)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);

void BM_FindSidecarNoneAnywhere(benchmark::State& state) {
    auto candidates = core::sidecar_candidates(std::string("/nonexistent/halvex/halvex"));
    for (auto _ : state) benchmark::DoNotOptimize(core::find_sidecar_executable(candidates));
}
BENCHMARK(BM_FindSidecarNoneAnywhere)->Unit(benchmark::kMicrosecond);

// The whole process: from spawn until start-up has handed over (the probe prints its line
// right where the program calls the shell), without a sidecar anywhere.
void BM_StartupToHandOverWithoutSidecar(benchmark::State& state) {
    const fs::path probe = fs::path(HALVEX_BUILD_DIR) / "peers" / "startup_probe";
    if (!fs::exists(probe)) {
        state.SkipWithError("build/peers/startup_probe missing (build with HALVEX_TESTS=ON)");
        return;
    }
    // A copy of the probe in a folder of its own, so that no sidecar is found beside it either
    // (the build folder holds the real one in bin/).
    const fs::path dir = fs::temp_directory_path() / ("halvex-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir / "proc");
    fs::create_directories(dir / "app");
    fs::copy_file(probe, dir / "app" / "startup_probe", fs::copy_options::overwrite_existing);
    fs::create_directories(dir / "runtime");
    // Its own runtime folder and no session bus: the probe never meets a Halvex that runs.
    std::vector<std::string> env_s{"PATH=/usr/bin:/bin", "HOME=" + dir.string(),
                                   "XDG_RUNTIME_DIR=" + (dir / "runtime").string(),
                                   "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir / "runtime/no-bus").string(),
                                   "HALVEX_PROC_ROOT=" + (dir / "proc").string(), "HALVEX_SYSTEMCTL=/bin/true",
                                   "APPDATA=" + (dir / "appdata").string(),
                                   "LOCALAPPDATA=" + (dir / "localappdata").string()};
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = (dir / "app" / "startup_probe").string(), mode = "started-exit";
    char* argv[] = {program.data(), mode.data(), nullptr};
    for (auto _ : state) {
        int fds[2];
        if (::pipe(fds) != 0) break;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
        pid_t pid = -1;
        auto start = std::chrono::steady_clock::now();
        int rc = ::posix_spawn(&pid, program.c_str(), &fa, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        std::string out;
        char buffer[512];
        while (rc == 0 && out.find("[Probe] started") == std::string::npos) {
            ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n <= 0) break;
            out.append(buffer, static_cast<std::size_t>(n));
        }
        auto end = std::chrono::steady_clock::now();
        ::close(fds[0]);
        if (pid > 0) ::waitpid(pid, nullptr, 0);
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_StartupToHandOverWithoutSidecar)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
