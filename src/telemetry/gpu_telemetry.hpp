#pragma once
// The graphics card of one telemetry cycle: from NVIDIA's management library when it
// answers, else from the sidecar's sensor tree, else only the adapter's name.
#include <functional>
#include <optional>
#include <string>

#include "process_state/process_statics.hpp"
#include "platform/nvml_library.hpp"
#include "telemetry/sensor_tree_snapshot.hpp"
#include "telemetry/telemetry_types.hpp"

namespace halvex::telemetry {

struct GpuCycleResult {
    std::optional<GpuTelemetry> gpu;
    std::optional<FanTelemetry> gpu_fan;
};

// "Zero" to "Fifteen" for the performance states 0 to 15, "Unknown" for the unknown state.
std::string performance_state_word(const platform::NvmlPerformanceState& state);

// `detect_gpu_name` answers the adapter's name, "Graphics Processor" when there is none.
GpuCycleResult build_gpu_telemetry(const platform::NvmlLibrary* nvml, const SidecarHttpSnapshot& tree,
                                   const std::function<std::string()>& detect_gpu_name, process_state::ProcessStatics& statics);
GpuCycleResult build_gpu_telemetry(const platform::NvmlLibrary* nvml, const SidecarHttpSnapshot& tree);

}  // namespace halvex::telemetry
