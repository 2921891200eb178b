/*
 * Finds effective CPU clocks from the kernel's per-CPU scaling_cur_freq files. The first call,
 * under the PDH_CLOCK_STATE lock, opens one descriptor per logical CPU, chooses where the total
 * comes from and maps physical cores to counters. If that opening fails, the slot stays empty and
 * the next call tries again. Each later call rereads the open files and averages them for the
 * total, or averages /proc/cpuinfo's "cpu MHz" when no counter opened. It then converts every
 * value into GHz through a percentage of the base clock.
 */
#include "telemetry/clock_counters.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <map>
#include <cmath>
#include <string>
#include <string_view>

#include "platform/cpu_topology.hpp"

namespace halvex::telemetry {
namespace {

// The path is cpu_sysfs followed by /cpuN/cpufreq/scaling_cur_freq; a file that will not open
// gives an empty descriptor, and that CPU is left out.
platform::UniqueFd open_counter(const std::string& cpu_sysfs, unsigned cpu) {
    std::string path = cpu_sysfs + "/cpu" + std::to_string(cpu) + "/cpufreq/scaling_cur_freq";
    return platform::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

// A fresh reading of an open sysfs attribute, in kHz.
std::optional<double> read_khz(const platform::UniqueFd& fd) {
    char buf[32];
    // Reading at offset 0 each time gives a fresh value from the same kept descriptor without a
    // seek.
    ssize_t n = ::pread(fd.get(), buf, sizeof buf - 1, 0);
    if (n <= 0) return std::nullopt;
    std::string_view text(buf, static_cast<std::size_t>(n));
    std::uint64_t khz = 0;
    // from_chars stops at the trailing newline, so "3600000\n" gives 3600000 kHz.
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), khz);
    if (ec != std::errc() || p == text.data() || khz == 0) return std::nullopt;  // 0: no valid data
    return static_cast<double>(khz);
}

// The mean "cpu MHz" of /proc/cpuinfo.
std::optional<double> cpuinfo_mean_mhz(platform::KeptFile& file) {
    // The whole file is read on every call, up to 4 MiB; values that do not parse or are not
    // positive are skipped.
    auto text = file.read(4u << 20);
    if (!text) return std::nullopt;
    double sum = 0.0;
    unsigned count = 0;
    for (const auto& v : platform::cpuinfo_values(*text, "cpu MHz")) {
        double mhz = 0.0;
        auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), mhz);
        if (ec == std::errc() && p != v.data() && mhz > 0.0) {
            sum += mhz;
            ++count;
        }
    }
    if (count == 0) return std::nullopt;
    return sum / count;
}

std::optional<ClockCounterSet> open_counter_set(const platform::CpuInfoRoots& roots, std::uint32_t core_count) {
    auto cpus = platform::list_logical_cpus(roots.cpu_sysfs);
    if (!cpus) return std::nullopt;
    ClockCounterSet set;
    // Maps a CPU number to its position in cpu_counters; the two differ once any CPU's file fails
    // to open.
    std::map<unsigned, std::size_t> counter_of_cpu;
    for (unsigned cpu : *cpus) {
        if (auto fd = open_counter(roots.cpu_sysfs, cpu)) {
            counter_of_cpu[cpu] = set.cpu_counters.size();
            set.cpu_counters.push_back(std::move(fd));
        }
    }
    // cpufreq wins whenever any counter opened. /proc/cpuinfo is kept only if a first read already
    // yields a mean; otherwise the total has no source.
    if (!set.cpu_counters.empty()) set.total_source = ClockCounterSet::TotalSource::cpufreq;
    else {
        set.cpuinfo.emplace(roots.proc_cpuinfo);
        if (cpuinfo_mean_mhz(*set.cpuinfo)) set.total_source = ClockCounterSet::TotalSource::cpuinfo_mhz;
        else set.cpuinfo.reset();
    }

    // Core i's clock is that of its first thread; where the system does not tell the cores,
    // logical processors pair by position (2i, 2i + 1).
    const auto cores = platform::read_physical_cores(roots);
    for (std::uint32_t i = 0; i < core_count; ++i) {
        std::optional<unsigned> cpu;
        if (!cores.empty()) {
            // With a known topology, a core past its end has no CPU. Without one, core i takes the
            // CPU at position 2i of the list: for core_count 4 and CPUs 0 to 5 that gives CPUs 0,
            // 2 and 4, and core 3 is left out.
            if (i < cores.size()) cpu = cores[i].threads.front();
        } else if (std::size_t logical = 2 * static_cast<std::size_t>(i); logical < cpus->size()) {
            cpu = (*cpus)[logical];
        }
        if (!cpu) continue;  // no such core: left out
        auto it = counter_of_cpu.find(*cpu);
        // A core whose first thread has no open counter gets no entry, so core_counters can be
        // shorter than core_count.
        if (it != counter_of_cpu.end()) set.core_counters.push_back(it->second);
    }
    return set;
}

}  // namespace

// Allocated once and never deleted, so no destructor runs at exit and the descriptors stay open
// for the whole process.
ClockCounterStatics& clock_counter_statics() {
    static ClockCounterStatics* instance = new ClockCounterStatics();
    return *instance;
}

std::optional<float> clock_from_performance(double percent, float base_ghz) {
    // The negated test also rejects NaN and infinity, such as the result of a zero base clock. For
    // example, 120 percent of a 3.6 GHz base gives round(432) / 100 = 4.32.
    if (!(percent > 10.0 && percent < 500.0)) return std::nullopt;
    float p = static_cast<float>(percent);
    return std::round(p / 100.0f * base_ghz * 100.0f) / 100.0f;
}

EffectiveCpuClock read_effective_cpu_clock(ClockCounterStatics& statics, float base_ghz, std::uint32_t core_count) {
    EffectiveCpuClock out;
    auto state = statics.PDH_CLOCK_STATE.lock();
    if (state.poisoned()) return out;
    if (!state->has_value()) {
        auto opened = open_counter_set(statics.roots, core_count);
        if (!opened) return out;  // retried on the next call
        *state = std::move(opened);
    }
    ClockCounterSet& set = **state;
    // A 3.6 GHz base is 3,600,000 kHz, so a counter at 3,000,000 kHz is about 83.3 percent, which
    // turns back into 3.00 GHz.
    const double base_khz = static_cast<double>(base_ghz) * 1e6;
    auto percent_of_base = [&](double khz) { return khz / base_khz * 100.0; };

    // One sample: every counter read once.
    std::vector<std::optional<double>> cpu_khz;
    // cpu_khz keeps one slot per counter, read or not, so the indices stored in core_counters
    // still address it.
    cpu_khz.reserve(set.cpu_counters.size());
    double sum = 0.0;
    unsigned count = 0;
    for (const auto& fd : set.cpu_counters) {
        cpu_khz.push_back(read_khz(fd));
        if (cpu_khz.back()) {
            sum += *cpu_khz.back();
            ++count;
        }
    }
    std::optional<double> total_khz;
    if (set.total_source == ClockCounterSet::TotalSource::cpufreq) {
        if (count > 0) total_khz = sum / count;
    } else if (set.total_source == ClockCounterSet::TotalSource::cpuinfo_mhz) {
        if (auto mhz = cpuinfo_mean_mhz(*set.cpuinfo)) total_khz = *mhz * 1000.0;
    }
    bool has_counters = set.total_source != ClockCounterSet::TotalSource::none;
    if (has_counters && count == 0 && !total_khz) return out;  // the sample failed

    if (total_khz) out.total_ghz = clock_from_performance(percent_of_base(*total_khz), base_ghz);
    for (std::size_t index : set.core_counters) {
        const auto& khz = cpu_khz[index];
        if (!khz) continue;
        // Per-core values outside the accepted percentage are dropped, so per_core_ghz holds only
        // the values that passed.
        if (auto ghz = clock_from_performance(percent_of_base(*khz), base_ghz)) out.per_core_ghz.push_back(*ghz);
    }
    return out;
}

}  // namespace halvex::telemetry
