/*
 * Turns one cycle's system readings, the sidecar's output readings and the sensor tree's readings
 * into the CPU record. cpu_first_half derives the brand, base clock, core counts and a system
 * temperature, and build_cpu_telemetry takes that result together with the other readings.
 * Measured values come first, with the output ranked before the tree and the tree before the
 * system. Where no measurement exists, per-core clocks, core temperatures, voltage and power are
 * estimated from load, clock and the brand's power profile.
 */
#include "telemetry/cpu_telemetry.hpp"
#include "platform/ascii_case.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <string_view>

namespace halvex::telemetry {
namespace {

// round2(3.456f) is round(345.6) / 100 = 3.46, give or take float error.
float round_to(float v, float scale) { return std::round(v * scale) / scale; }
float round1(float v) { return round_to(v, 10.0f); }
float round2(float v) { return round_to(v, 100.0f); }
float round3(float v) { return round_to(v, 1000.0f); }

// Below 0 gives 0, beyond the range its largest value, otherwise the fraction cut off.
std::uint32_t saturating_u32(float v) {
    // The negated test also sends NaN to 0; 4294967296 is 2^32, the first value a uint32 cannot
    // hold.
    if (!(v > 0.0f)) return 0;
    if (v >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

bool contains_any(std::string_view s, std::initializer_list<std::string_view> parts) {
    for (auto p : parts)
        if (s.find(p) != std::string_view::npos) return true;
    return false;
}

template <typename T>
std::optional<T> first_of(std::optional<T> a, std::optional<T> b) {
    // a wins whenever it holds a value; b is only a fallback.
    return a ? a : b;
}

}  // namespace

std::pair<float, float> cpu_power_profile(const std::string& brand, std::uint64_t physical_cores) {
    const std::string b = platform::ascii_lower(brand);
    // The first matching group wins, so order decides: "Intel Core i7-1165G7", lowercased, hits
    // "i7-" and gets 18 and 150 W before the laptop test could see "g7".
    if (contains_any(b, {"threadripper", "epyc", "xeon"})) return {45.0f, 280.0f};
    if (contains_any(b, {"ryzen 9", "i9-", "core i9"})) return {22.0f, 220.0f};
    if (contains_any(b, {"ryzen 7", "i7-", "core i7"})) return {18.0f, 150.0f};
    if (contains_any(b, {"ryzen 5", "i5-", "core i5"})) return {12.0f, 95.0f};
    if (contains_any(b, {"ryzen 3", "i3-", "core i3"})) return {8.0f, 60.0f};
    if (contains_any(b, {"celeron", "pentium", "athlon"})) return {5.0f, 35.0f};
    // A brand ending in 'u' or holding " u ", "g7", "hs" or "laptop" gets the laptop profile.
    if (contains_any(b, {" u "}) || (!b.empty() && b.back() == 'u') || contains_any(b, {"g7", "hs", "laptop"}))
        return {4.0f, 28.0f};
    // Unmatched brands with five or more cores scale with the core count: 8 cores give idle
    // clamp(20, 8, 25) = 20 and rated clamp(112, 45, 180) = 112.
    if (physical_cores >= 5) {
        float cores = static_cast<float>(physical_cores);
        return {std::clamp(2.5f * cores, 8.0f, 25.0f), std::clamp(14.0f * cores, 45.0f, 180.0f)};
    }
    return {4.0f, 28.0f};
}

CpuFirstHalf cpu_first_half(const CpuSystemReadings& system) {
    CpuFirstHalf h;
    h.brand = system.processors.empty() ? "Processor" : system.processors.front().brand;
    if (!system.processors.empty()) {
        // A stated base clock wins over the first processor's frequency. 3600 MHz gives 3.6 GHz,
        // and a value outside 0.4 to 8 GHz leaves base_ghz unset.
        double mhz = system.base_clock_mhz.value_or(static_cast<double>(system.processors.front().frequency_mhz));
        float ghz = static_cast<float>(mhz / 1000.0);
        if (ghz > 0.4f && ghz < 8.0f) h.base_ghz = ghz;
    }
    // Without a core count, half the logical processors count as cores. core_entries is held
    // between 1 and 65536, so the later loops and the clock mean always have at least one core.
    h.physical_cores = system.physical_core_count.value_or(system.processors.size() / 2);
    h.core_entries = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(h.physical_cores, 1, 1u << 16));
    for (const auto& sensor : system.temperatures) {
        std::string label = platform::ascii_lower(sensor.label);
        // The first sensor with a CPU-like label and a temperature strictly between 0 and 125
        // wins; an implausible value keeps the search going.
        if (!contains_any(label, {"cpu", "core", "package", "tctl", "tdie", "acpi"})) continue;
        if (sensor.temperature_c > 0.0f && sensor.temperature_c < 125.0f) {
            h.system_sensor_temp = round1(sensor.temperature_c);
            break;
        }
    }
    return h;
}

namespace {

// The mean load of core i's logical processors. Where the system does not say which threads
// share a core, processors 2i and 2i + 1 pair by position (the second standing in for a
// missing one).
float physical_core_load(const CpuSystemReadings& sys, std::uint32_t i) {
    const auto usage_at = [&](std::size_t position) {
        return position < sys.processors.size() ? sys.processors[position].usage : 0.0f;
    };
    if (!sys.core_threads.empty()) {
        // With a known topology, a core past its end or with no threads reads 0.
        if (i >= sys.core_threads.size() || sys.core_threads[i].empty()) return 0.0f;
        float sum = 0.0f;
        for (std::size_t position : sys.core_threads[i]) sum += usage_at(position);
        return sum / static_cast<float>(sys.core_threads[i].size());
    }
    const std::size_t la = 2 * static_cast<std::size_t>(i), lb = la + 1;
    const float a = usage_at(la);
    // Without a topology, a missing partner copies the first thread's load: with 3 processors,
    // core 1 gets processor 2's load unhalved.
    const float b = lb < sys.processors.size() ? sys.processors[lb].usage : a;
    return (a + b) * 0.5f;
}

}  // namespace

CpuCycleResult build_cpu_telemetry(const CpuCycleInputs& in) {
    const auto& sys = in.system;
    const auto& first = in.first;
    const float g = sys.global_usage;
    CpuCycleResult r;

    // Merged temperature, fan and pump: output readings, then the sensor tree, then the system.
    r.merged_temp = first_of(first_of(in.output.cpu_temp, in.tree.cpu_temp), first.system_sensor_temp);
    r.cpu_fan_rpm = first_of(in.output.cpu_fan_rpm, in.tree.cpu_fan_rpm);
    r.aio_pump_rpm = first_of(in.output.aio_pump_rpm, in.tree.aio_pump_rpm);

    CpuTelemetry& cpu = r.cpu;
    cpu.cores.reserve(sys.processors.size());
    // One load entry per logical processor, kept apart from the physical cores below.
    for (std::size_t i = 0; i < sys.processors.size(); ++i)
        cpu.cores.push_back(CoreLoadTelemetry{i, round1(sys.processors[i].usage)});

    // Without a clock reader, both the total and the per-core clocks come from the sidecar or from
    // estimates.
    const EffectiveCpuClock clocks = in.read_clock ? in.read_clock(first.base_ghz, first.core_entries) : EffectiveCpuClock{};
    // A core temperature estimate starts from 45 °C when no CPU temperature is known.
    const float t_basis = r.merged_temp.value_or(45.0f);
    // The counters' total wins over the sidecar's cpu_frequency_ghz.
    const std::optional<float> known_total = first_of(clocks.total_ghz, in.output.cpu_frequency_ghz);

    const std::uint32_t n = first.core_entries;
    cpu.physical_cores_data.reserve(n);
    float clock_sum = 0.0f;
    for (std::uint32_t i = 0; i < n; ++i) {
        const float fi = static_cast<float>(i);
        PhysicalCoreTelemetry core;
        core.index = i;
        core.name = "Core #" + std::to_string(i);

        core.load = round1(physical_core_load(sys, i));

        std::optional<float> measured;
        // Per-core counter values come first, then the sidecar's list, both looked up by core
        // index.
        if (i < clocks.per_core_ghz.size()) measured = clocks.per_core_ghz[i];
        else if (in.output.core_frequencies_ghz && i < in.output.core_frequencies_ghz->size())
            measured = (*in.output.core_frequencies_ghz)[i];
        if (measured) {
            core.clock_ghz = *measured;
            core.clock_mhz = saturating_u32(std::round(*measured * 1000.0f));
        } else if (known_total) {
            // An estimate around the known total with a fixed per-core offset in [-0.06, 0.06):
            // with a total of 4.00, core 0 gets 3.94, and core 1, where fmod(19, 0.12) is about
            // 0.04, gets about 3.98.
            core.clock_ghz = round2(std::fmod(19.0f * fi, 0.12f) - 0.06f + *known_total);
            core.clock_mhz = saturating_u32(std::round(core.clock_ghz * 1000.0f));
        } else {
            // With nothing measured, the clock is 3300 MHz plus 11.5 per load percent, plus an
            // offset in [-30, 30) from the core index and global load, clamped to 2800 to 4450.
            // Core 0 at load 20 with global load 20 gives 3530 + (50 - 30) = 3550 MHz, about 3.55
            // GHz.
            float mhz = (11.5f * core.load + 3300.0f) + (std::fmod(19.0f * fi + 2.5f * g, 60.0f) - 30.0f);
            core.clock_mhz = saturating_u32(std::round(std::min(4450.0f, std::max(2800.0f, mhz))));
            core.clock_ghz = round2(static_cast<float>(core.clock_mhz) / 1000.0f);
        }
        // Summed for the mean that is used when no total is known.
        clock_sum += core.clock_ghz;

        auto tree_temp = in.tree.core_temps.find(i);
        // A tree temperature for this core index wins. Otherwise the estimate sits up to 3 °C
        // below t_basis at idle, less as load grows, minus 0.1 times fmod(11i, 5), and never below
        // 25. Core 1 idle at 60 °C gives 60 - (3 + 0.1) = 56.9.
        float temp = tree_temp != in.tree.core_temps.end()
                         ? tree_temp->second
                         : std::max(25.0f, t_basis - (3.0f * (1.0f - std::clamp(core.load / 100.0f, 0.0f, 1.0f)) +
                                                      0.1f * std::fmod(11.0f * fi, 5.0f)));
        core.temp_c = round1(temp);
        cpu.physical_cores_data.push_back(std::move(core));
    }

    // n is at least 1, so the mean never divides by zero.
    const float f = known_total ? *known_total : round2(clock_sum / static_cast<float>(n));
    const float base = first.base_ghz;

    // Without a usable base clock, m stays at 0.87.
    float m = 0.87f;
    if (base > 0.5f) {
        float ratio = std::clamp(f / base, 0.6f, 2.0f);
        // With base 3.6 and f 4.0 the ratio is about 1.111 and m about 0.914; at 50 percent load v
        // comes to about 0.989.
        m = (ratio - 0.7f) * 0.4f + 0.75f;
    }
    float v = std::max(m + 0.15f * (g / 100.0f), 0.7f);
    // The 1.45 cap applies only to the estimate; a measured voltage from the output or the tree
    // replaces it unchanged.
    float voltage = v > 1.45f ? 1.45f : round3(v);
    if (auto measured = first_of(in.output.cpu_voltage, in.tree.cpu_voltage)) voltage = *measured;

    auto [idle, rated] = cpu_power_profile(first.brand, first.physical_cores);
    float l = std::clamp(g / 100.0f, 0.0f, 1.0f);
    // Idle 20, rated 112, load 50 and f 4.0 over base 3.6 give 20 + 0.5 × 92 + 0.4 × 0.12 × 112 ≈
    // 71.38. That lies inside [20, 151.2], so the result is 71.4 W.
    float extra = base > 0.5f ? std::max(f - base, 0.0f) * 0.12f * rated : 0.0f;
    float power = std::clamp(idle + l * (rated - idle) + extra, idle, 1.35f * rated);
    // A measured power replaces the estimate, clamp included.
    if (auto measured = first_of(in.output.cpu_power, in.tree.cpu_power)) power = *measured;

    cpu.brand = first.brand;
    cpu.total_load = round1(g);
    cpu.frequency_ghz = f;
    cpu.physical_cores = first.physical_cores;
    cpu.logical_threads = sys.processors.size();
    cpu.temperature_c = r.merged_temp;
    // package_temp_c shows 0 when no temperature is known, while temperature_c stays empty.
    cpu.package_temp_c = r.merged_temp.value_or(0.0f);
    cpu.voltage_v = round3(voltage);
    cpu.power_w = round1(power);
    cpu.cpu_temp = r.merged_temp;
    cpu.cpu_fan_rpm = r.cpu_fan_rpm;
    cpu.aio_pump_rpm = r.aio_pump_rpm;
    cpu.daemon_connected = in.daemon_connected;
    cpu.bios_version = in.bios_version;
    cpu.bios_vendor = in.bios_vendor;
    return r;
}

}  // namespace halvex::telemetry
