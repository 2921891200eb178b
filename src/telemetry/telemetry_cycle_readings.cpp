// The processor, graphics-card and fan parts of one cycle: the loop's collectors handed to
// the record builders.
#include "telemetry/telemetry_cycle_readings.hpp"

#include "argb_hardware/gpu_identity.hpp"
#include "process_state/process_statics.hpp"
#include "platform/cpu_sysfs.hpp"
#include "platform/text_file.hpp"
#include "telemetry/cpu_telemetry.hpp"
#include "telemetry/fan_list.hpp"
#include "telemetry/gpu_telemetry.hpp"

namespace halvex::telemetry {

// Builds the context once for the task. The brand is the first "model name" in cpuinfo; it stays
// empty when that file is unreadable, longer than MAX_SYSTEM_FILE_BYTES (refuse yields nothing
// rather than a cut text) or has no such line. The brand then feeds the rated base clock.
CycleReadingsContext start_cycle_readings(const platform::SystemInfoRoots& roots) {
    CycleReadingsContext context;
    platform::CpuInfoRoots cpu_roots{roots.sys + "/devices/system/cpu", roots.proc + "/cpuinfo"};
    std::string brand;
    if (auto cpuinfo = platform::read_text_file(cpu_roots.proc_cpuinfo, platform::MAX_SYSTEM_FILE_BYTES,
                                                platform::WhenLonger::refuse)) {
        auto names = platform::cpuinfo_values(*cpuinfo, "model name");
        if (!names.empty()) brand = names.front();
    }
    context.rated_base_clock_mhz = platform::processor_base_clock_mhz(cpu_roots, brand);

    // With an empty library path nothing is loaded: nvml stays null and nvml_library_found stays
    // false, so the GPU name later comes only from the display adapters.
    if (!roots.nvml_library.empty())
        context.nvml = platform::NvmlLibrary::load(roots.nvml_library, &context.nvml_library_found);
    context.nvml_library = roots.nvml_library;
    context.display_adapters.pci_devices = roots.sys + "/bus/pci/devices";

    // The roots built from the given system roots are compared with default-constructed ones. When
    // both paths match, the process-wide counters are used. Otherwise the context owns a private
    // set bound to these roots, so counters for other roots never mix with the process's own.
    const platform::CpuInfoRoots process_roots;
    if (cpu_roots.cpu_sysfs == process_roots.cpu_sysfs && cpu_roots.proc_cpuinfo == process_roots.proc_cpuinfo) {
        context.clock_counters = &clock_counter_statics();
    } else {
        context.own_clock_counters = std::make_shared<ClockCounterStatics>();
        context.own_clock_counters->roots = cpu_roots;
        // A raw pointer into own_clock_counters, valid while this context or a copy sharing that
        // shared_ptr lives.
        context.clock_counters = context.own_clock_counters.get();
    }
    return context;
}

// Gathers the collectors' readings, runs the first half on them, then passes everything with a
// clock reader to build_cpu_telemetry. It keeps the CPU record and the temperature and fan speeds
// that the lighting and the fan list need later.
CpuCycleOutput cycle_cpu_telemetry(const CycleReadingsContext& context, const platform::SystemCollector& system,
                                   const platform::SensorCollector& sensors, const sidecar_channel::SidecarSensorSnapshot& output,
                                   const SidecarHttpSnapshot& tree, bool daemon_connected,
                                   const std::string& bios_version, const std::string& bios_vendor) {
    CpuSystemReadings readings;
    readings.processors = system.processors();
    // The rated clock wins. The one read at task start is used only when no rated clock was found,
    // e.g. rated nullopt and a first reading of 3600 gives 3600.
    readings.base_clock_mhz = context.rated_base_clock_mhz ? context.rated_base_clock_mhz : context.base_clock_mhz;
    readings.global_usage = system.global_cpu_usage();
    readings.physical_core_count = system.physical_core_count();
    readings.core_threads = system.core_thread_positions();
    readings.temperatures = sensors.sensors();
    const CpuFirstHalf first = cpu_first_half(readings);
    // A context that never went through start_cycle_readings has a null pointer and falls back to
    // the process-wide counters.
    ClockCounterStatics* counters = context.clock_counters ? context.clock_counters : &clock_counter_statics();
    const CpuClockReader read_clock = [counters](float base_ghz, std::uint32_t cores) {
        return read_effective_cpu_clock(*counters, base_ghz, cores);
    };
    CpuCycleResult r =
        build_cpu_telemetry({readings, first, output, tree, daemon_connected, bios_version, bios_vendor, read_clock});
    return CpuCycleOutput{std::move(r.cpu), r.merged_temp, r.cpu_fan_rpm, r.aio_pump_rpm};
}

CycleGpuOutput cycle_gpu_telemetry(const CycleReadingsContext& context, const SidecarHttpSnapshot& tree,
                                   process_state::ProcessStatics& statics) {
    // The name lookup handed to build_gpu_telemetry. With the NVML library found, each call asks
    // through it. Otherwise cycles runs 0→1→…→59→0, so calls 1, 61, 121… look the adapters up and
    // the calls in between return the kept name.
    const auto detect = [&context] {
        if (context.nvml_library_found)
            return argb_hardware::detect_gpu_name({context.nvml_library, context.display_adapters, context.adapter_names});
        // The context is const but adapter_name is a shared_ptr, so the kept name is still
        // writable and is shared by every copy of the context.
        KeptAdapterName& kept = *context.adapter_name;
        if (kept.cycles == 0)
            kept.name = argb_hardware::detect_gpu_name({std::string(), context.display_adapters, context.adapter_names});
        kept.cycles = (kept.cycles + 1) % kAdapterNameCycles;
        return kept.name;
    };
    GpuCycleResult r = build_gpu_telemetry(context.nvml.get(), tree, detect, statics);
    return CycleGpuOutput{std::move(r.gpu), std::move(r.gpu_fan)};
}

std::vector<FanTelemetry> cycle_fan_list(const std::optional<FanTelemetry>& gpu_fan, std::optional<float> cpu_fan_rpm,
                                         std::optional<float> aio_pump_rpm, const sidecar_channel::SidecarSensorSnapshot& output,
                                         bool daemon_connected, process_state::ProcessStatics& statics) {
    // A pass-through: the fan list is built from the GPU fan, the CPU fan and pump speeds, and the
    // sidecar output.
    return build_fan_list({gpu_fan, cpu_fan_rpm, aio_pump_rpm, output, daemon_connected}, statics);
}

}  // namespace halvex::telemetry
