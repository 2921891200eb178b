// minimal until the sensor readings land: the processor record from the system counters and
// the sidecar's output readings, the graphics card from the sensor tree, and no fan list.
#include "telemetry/telemetry_cycle_readings.hpp"

#include <cmath>

#include "lib/core_statics.hpp"

namespace halvex::telemetry {

CycleReadingsContext start_cycle_readings(const platform::SystemInfoRoots&) { return {}; }

CpuCycleOutput cycle_cpu_telemetry(const CycleReadingsContext& context, const platform::SystemCollector& system,
                                   const platform::SensorCollector&, const SidecarSensorSnapshot& output,
                                   const SidecarHttpSnapshot& tree, bool daemon_connected,
                                   const std::string& bios_version, const std::string& bios_vendor) {
    auto round1 = [](float v) { return std::round(v * 10.0f) / 10.0f; };
    CpuCycleOutput out;
    CpuTelemetry& cpu = out.cpu;
    const auto& processors = system.processors();
    cpu.brand = processors.empty() ? "Processor" : processors[0].brand;
    cpu.total_load = round1(system.global_cpu_usage());
    const double base_mhz = context.base_clock_mhz.value_or(3500.0);
    cpu.frequency_ghz = output.cpu_frequency_ghz.value_or(static_cast<float>(base_mhz / 1000.0));
    cpu.physical_cores = system.physical_core_count().value_or(0);
    cpu.logical_threads = processors.size();
    for (std::size_t i = 0; i < processors.size(); ++i) cpu.cores.push_back({i, round1(processors[i].usage)});
    out.merged_temp = output.cpu_temp ? output.cpu_temp : tree.cpu_temp;
    cpu.temperature_c = out.merged_temp;
    cpu.cpu_temp = out.merged_temp;
    cpu.package_temp_c = out.merged_temp.value_or(0.0f);
    cpu.voltage_v = output.cpu_voltage ? output.cpu_voltage : tree.cpu_voltage;
    cpu.power_w = output.cpu_power.value_or(tree.cpu_power.value_or(0.0f));
    out.cpu_fan_rpm = output.cpu_fan_rpm ? output.cpu_fan_rpm : tree.cpu_fan_rpm;
    out.aio_pump_rpm = output.aio_pump_rpm ? output.aio_pump_rpm : tree.aio_pump_rpm;
    cpu.cpu_fan_rpm = out.cpu_fan_rpm;
    cpu.aio_pump_rpm = out.aio_pump_rpm;
    cpu.daemon_connected = daemon_connected;
    cpu.bios_version = bios_version;
    cpu.bios_vendor = bios_vendor;
    return out;
}

CycleGpuOutput cycle_gpu_telemetry(const CycleReadingsContext&, const SidecarHttpSnapshot& tree, lib::CoreStatics&) {
    CycleGpuOutput out;
    if (tree.gpu) {
        GpuTelemetry g;
        g.name = tree.gpu->name;
        g.utilization = tree.gpu->load;
        g.temp = tree.gpu->temp;
        g.memory_used_mb = tree.gpu->memory_used;
        g.memory_total_mb = tree.gpu->memory_total;
        g.fan_speed = tree.gpu->fan_percent;
        g.fan_rpm = tree.gpu->fan_rpm;
        g.power_draw_w = tree.gpu->power_w;
        g.clock_graphics_mhz = tree.gpu->clock_core_mhz;
        g.clock_memory_mhz = tree.gpu->clock_memory_mhz;
        g.pstate = "P0";
        g.vbios = "N/A";
        g.driver_version = "Active";
        out.gpu = std::move(g);
    }
    return out;
}

std::vector<FanTelemetry> cycle_fan_list(const std::optional<FanTelemetry>& gpu_fan, std::optional<float>,
                                         std::optional<float>, const SidecarSensorSnapshot&, bool, lib::CoreStatics&) {
    std::vector<FanTelemetry> fans;
    if (gpu_fan) fans.push_back(*gpu_fan);
    return fans;
}

}  // namespace halvex::telemetry
