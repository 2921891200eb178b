// The Conflict Guard's look at the running processes: a full listing (every name read on every
// pass) against the kept names (a directory listing plus reads only for new, young and due
// processes), on a fixture tree of ~250 and ~2,250 processes (a desktop, and one with a big
// build or many containers), and on this machine's own /proc. Spawned children give /proc the
// second size when wanted: `for i in $(seq 2000); do sleep 600 & done`.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "platform/process_list.hpp"
#include "platform/process_name_cache.hpp"

namespace {

namespace fs = std::filesystem;

// A /proc-like tree: mostly short kernel-style names, some cut at 15 characters (which makes
// the full listing read the command line too), a few Windows programs under Wine.
class FakeProc {
public:
    explicit FakeProc(int count) {
        root_ = fs::temp_directory_path() / ("halvex-bench-proc-" + std::to_string(::getpid()) + "-" +
                                             std::to_string(count));
        fs::remove_all(root_);
        for (int i = 0; i < count; ++i) {
            const int pid = 100 + i;
            const fs::path dir = root_ / std::to_string(pid);
            fs::create_directories(dir);
            std::string comm = "sleep", cmdline = std::string("sleep\0" "600\0", 10);
            if (i % 10 == 1) comm = "kworker/u16:2-e", cmdline = "";
            if (i % 50 == 2) comm = "wine64-preloade", cmdline = std::string("C:\\windows\\notepad.exe\0", 24);
            std::ofstream(dir / "comm") << comm << "\n";
            std::ofstream(dir / "cmdline") << cmdline;
        }
    }
    ~FakeProc() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    std::string root() const { return root_.string(); }

private:
    fs::path root_;
};

void BM_ConflictScanFullListing(benchmark::State& state) {
    FakeProc proc(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(halvex::platform::list_processes(proc.root()));
    state.counters["processes"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_ConflictScanFullListing)->Arg(250)->Arg(2250)->Unit(benchmark::kMicrosecond);

void BM_ConflictScanKeptNames(benchmark::State& state) {
    FakeProc proc(static_cast<int>(state.range(0)));
    halvex::platform::ProcessNameCache names(proc.root());
    for (int i = 0; i < 10; ++i) names.refresh();  // past the young passes: the steady state
    const auto reads0 = names.names_read();
    for (auto _ : state) benchmark::DoNotOptimize(names.refresh());
    state.counters["processes"] = static_cast<double>(state.range(0));
    state.counters["reads_per_pass"] =
        static_cast<double>(names.names_read() - reads0) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ConflictScanKeptNames)->Arg(250)->Arg(2250)->Unit(benchmark::kMicrosecond);

void BM_ConflictScanLiveProcFullListing(benchmark::State& state) {
    std::size_t count = 0;
    for (auto _ : state) count = halvex::platform::list_processes("/proc").size();
    state.counters["processes"] = static_cast<double>(count);
}
BENCHMARK(BM_ConflictScanLiveProcFullListing)->Unit(benchmark::kMicrosecond);

void BM_ConflictScanLiveProcKeptNames(benchmark::State& state) {
    halvex::platform::ProcessNameCache names("/proc");
    for (int i = 0; i < 10; ++i) names.refresh();
    std::size_t count = 0;
    const auto reads0 = names.names_read();
    for (auto _ : state) count = names.refresh().size();
    state.counters["processes"] = static_cast<double>(count);
    state.counters["reads_per_pass"] =
        static_cast<double>(names.names_read() - reads0) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ConflictScanLiveProcKeptNames)->Unit(benchmark::kMicrosecond);

}  // namespace
