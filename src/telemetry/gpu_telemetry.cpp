/*
 * Builds the graphics card's readings and its fan entry for one telemetry cycle from the first
 * source that answers: NVML device 0, then the sidecar tree's graphics reading, then only a
 * detected adapter name. The NVML and tree paths both build the fan through gpu_fan_entry, which
 * sets the entry's fixed identity fields and takes the control mode and target from
 * fan_control_mode. The name-only path yields no fan, and no result at all when no adapter is
 * found. Readings NVML does not answer become 0 or fixed text.
 */
#include "telemetry/gpu_telemetry.hpp"

#include <array>
#include <cmath>

#include "argb_hardware/gpu_identity.hpp"
#include "telemetry/fan_control.hpp"
#include "telemetry/fan_list.hpp"

namespace halvex::telemetry {
namespace {

// Memory sizes are divided by this with integer division, so the fraction is dropped: 1.5 MiB in
// use shows as 1.
constexpr std::uint64_t kMebibyte = 1ull << 20;

// Fixes the id "gpu-fan-1" and the descriptive fields; the caller fills in speed, status and
// voltage. The manual mode and target for that id come from the shared process statics.
FanTelemetry gpu_fan_entry(const std::string& card_name, const char* source, process_state::ProcessStatics& statics) {
    FanTelemetry f;
    f.id = "gpu-fan-1";
    f.name = card_name + " — Fan";
    f.fan_type = "Dedicated GPU Hardware Fan";
    f.hardware_source = source;
    f.header_port = "Direct Bus Reading";
    f.pin_type = "Direct PWM Bus";
    f.max_power_w = 18.0f;
    f.is_connected = true;
    f.is_adjustable = true;
    auto mode = fan_control_mode(statics, f.id);
    f.control_mode = mode.mode;
    f.target_percentage = mode.target_percent;
    return f;
}

// Rounds to one decimal place, for example 123456 mW: 123.456 × 10 = 1234.56, rounded to 1235,
// divided by 10 gives 123.5 W.
float milliwatts_to_watts(unsigned mw) { return std::round(static_cast<float>(mw) / 1000.0f * 10.0f) / 10.0f; }

// Saturating conversion with the fraction cut off.
std::uint32_t to_u32(float v) {
    // The negated test also catches NaN, so NaN gives 0, as negatives do.
    if (!(v > 0.0f)) return 0;
    if (v >= 4294967296.0f) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(v);
}

GpuCycleResult from_nvml(const platform::NvmlLibrary& nvml, platform::NvmlLibrary::Device dev,
                         process_state::ProcessStatics& statics) {
    GpuCycleResult r;
    GpuTelemetry g;
    g.name = nvml.name(dev, 96).value_or("NVIDIA Graphics");
    g.temp = nvml.gpu_temperature_c(dev).value_or(0);
    g.utilization = nvml.gpu_utilization_pct(dev).value_or(0);
    if (auto mem = nvml.memory_info(dev)) {
        g.memory_used_mb = mem->used_bytes / kMebibyte;
        g.memory_total_mb = mem->total_bytes / kMebibyte;
    }
    g.fan_speed = nvml.fan_speed_pct(dev, 0).value_or(0);
    // The RPM is derived from the duty percentage and is not read: 40 % × 32.5 = 1300 RPM.
    g.fan_rpm = to_u32(static_cast<float>(g.fan_speed) * 32.5f);

    // NVML always yields a fan entry, even at 0 %. Its status is built here and not through
    // fan_status_text, so a stopped fan reads "0 RPM (Silent)" and gets 0 V.
    FanTelemetry fan = gpu_fan_entry(g.name, "NVIDIA NVML Kernel Driver", statics);
    fan.percentage = g.fan_speed;
    fan.rpm = g.fan_rpm;
    fan.status = g.fan_speed != 0 ? std::to_string(fan.rpm) + " RPM Active" : "0 RPM (Silent)";
    fan.voltage_v = g.fan_speed != 0 ? 12.0f : 0.0f;
    r.gpu_fan = std::move(fan);

    g.power_draw_w = milliwatts_to_watts(nvml.power_usage_mw(dev).value_or(0));
    g.power_limit_w = milliwatts_to_watts(nvml.enforced_power_limit_mw(dev).value_or(0));
    // The second argument picks which clock NVML reports: the value for 0 goes to the graphics
    // clock and the value for 2 to the memory clock.
    g.clock_graphics_mhz = nvml.clock_mhz(dev, 0).value_or(0);
    g.clock_memory_mhz = nvml.clock_mhz(dev, 2).value_or(0);
    auto pstate = nvml.performance_state(dev);
    // A missing state falls back to "P0". An answered state goes through performance_state_word,
    // so it can read "Unknown".
    g.pstate = pstate ? performance_state_word(*pstate) : "P0";
    g.vbios = nvml.vbios_version(dev, 32).value_or("N/A");
    g.driver_version = nvml.driver_version(80).value_or("N/A");
    r.gpu = std::move(g);
    return r;
}

GpuCycleResult from_tree(const SidecarGpuReading& t, process_state::ProcessStatics& statics) {
    GpuCycleResult r;
    // A tree with no nonzero fan reading gives no fan entry, because every SidecarGpuReading
    // number defaults to 0.
    if (t.fan_percent != 0 || t.fan_rpm != 0) {
        FanTelemetry fan = gpu_fan_entry(t.name, "Hardware Sensor Monitor", statics);
        fan.percentage = t.fan_percent;
        fan.rpm = t.fan_rpm;
        fan.status = fan_status_text(fan.rpm, fan.percentage, true);
        fan.voltage_v = 12.0f;
        r.gpu_fan = std::move(fan);
    }
    GpuTelemetry g;
    g.name = t.name;
    g.utilization = t.load;
    g.temp = t.temp;
    g.memory_used_mb = t.memory_used;
    g.memory_total_mb = t.memory_total;
    g.fan_speed = t.fan_percent;
    g.fan_rpm = t.fan_rpm;
    g.power_draw_w = t.power_w;
    // The tree carries no power limit, so it stays 0. The other fixed texts below stand where NVML
    // would answer.
    g.power_limit_w = 0.0f;
    g.clock_graphics_mhz = t.clock_core_mhz;
    g.clock_memory_mhz = t.clock_memory_mhz;
    g.pstate = "P0";
    g.vbios = "N/A";
    g.driver_version = "Active";
    r.gpu = std::move(g);
    return r;
}

}  // namespace

std::string performance_state_word(const platform::NvmlPerformanceState& state) {
    static constexpr std::array<const char*, 16> words = {
        "Zero", "One",  "Two",    "Three",  "Four",     "Five",     "Six",     "Seven",
        "Eight", "Nine", "Ten",   "Eleven", "Twelve",   "Thirteen", "Fourteen", "Fifteen"};
    // Guards both the unknown flag and any state beyond 15, so the array index stays in range:
    // state 3 gives "Three" and 16 gives "Unknown".
    if (state.unknown || state.state >= words.size()) return "Unknown";
    return words[state.state];
}

GpuCycleResult build_gpu_telemetry(const platform::NvmlLibrary* nvml, const SidecarHttpSnapshot& tree,
                                   const std::function<std::string()>& detect_gpu_name, process_state::ProcessStatics& statics) {
    if (nvml) {
        // Only device index 0 is tried. When NVML is loaded but has no such device, the tree is
        // tried next.
        if (auto dev = nvml->device_by_index(0)) return from_nvml(*nvml, *dev, statics);
    }
    if (tree.gpu) return from_tree(*tree.gpu, statics);
    GpuCycleResult r;
    std::string name = detect_gpu_name ? detect_gpu_name() : std::string(argb_hardware::kNoGpuName);
    // When no adapter is detected, both gpu and gpu_fan stay empty.
    if (name == argb_hardware::kNoGpuName) return r;
    GpuTelemetry g;
    g.name = std::move(name);
    g.pstate = "P0";
    g.vbios = "N/A";
    g.driver_version = "WDDM Driver";
    r.gpu = std::move(g);
    return r;
}

GpuCycleResult build_gpu_telemetry(const platform::NvmlLibrary* nvml, const SidecarHttpSnapshot& tree) {
    // Uses the process-wide statics and the real adapter detection. Tests pass their own to the
    // overload above.
    return build_gpu_telemetry(nvml, tree, [] { return argb_hardware::detect_gpu_name(); }, process_state::process_statics());
}

}  // namespace halvex::telemetry
