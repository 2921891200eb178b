#pragma once
// Effective processor clocks from the kernel's cpufreq counters: each CPU's current
// frequency as a percentage of the base clock, turned back into GHz.
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/cpu_sysfs.hpp"
#include "platform/guarded.hpp"
#include "platform/kept_file.hpp"
#include "platform/unique_fd.hpp"

namespace halvex::telemetry {

// The opened counter set: kept open for the life of the process.
struct ClockCounterSet {
    enum class TotalSource { none, cpufreq, cpuinfo_mhz };
    TotalSource total_source = TotalSource::none;
    // Every CPU's scaling_cur_freq that could be opened; each is read once per sample.
    std::vector<platform::UniqueFd> cpu_counters;
    // For each physical core in core order, the index of its first thread's counter.
    std::vector<std::size_t> core_counters;
    // /proc/cpuinfo, read on every sample when it is the total's source.
    std::optional<platform::KeptFile> cpuinfo;
};

struct ClockCounterStatics {
    platform::Guarded<std::optional<ClockCounterSet>> PDH_CLOCK_STATE;
    platform::CpuInfoRoots roots;
};

ClockCounterStatics& clock_counter_statics();

struct EffectiveCpuClock {
    std::optional<float> total_ghz;
    std::vector<float> per_core_ghz;
};

// Performance percentage p (10 < p < 500, both bounds strict) to GHz, two decimals, in
// 32-bit arithmetic: round(p / 100 * base * 100) / 100.
std::optional<float> clock_from_performance(double percent, float base_ghz);

// `core_count` is used only by the call that opens the counter set.
EffectiveCpuClock read_effective_cpu_clock(ClockCounterStatics& statics, float base_ghz, std::uint32_t core_count);
inline EffectiveCpuClock read_effective_cpu_clock(float base_ghz, std::uint32_t core_count) {
    return read_effective_cpu_clock(clock_counter_statics(), base_ghz, core_count);
}

}  // namespace halvex::telemetry
