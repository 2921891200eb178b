#pragma once
// The graphics adapter's name, for the telemetry and the lighting engine.
#include <memory>
#include <string>

#include "platform/display_adapter.hpp"
#include "platform/nvml_library.hpp"

namespace halvex::argb_hardware {

// What "no graphics card found" reads as.
inline constexpr const char* kNoGpuName = "Graphics Processor";

struct GpuIdentitySources {
    std::string nvml_library = platform::kNvmlLibraryName;  // empty: NVML is not asked
    platform::DisplayAdapterRoots display_adapters;
    // Adapter names already looked up; a caller that asks every cycle keeps one.
    std::shared_ptr<platform::PciNameCache> name_cache;
};

// The name of NVML device 0, trimmed, when the library initialises (afresh on every call)
// and answers one; else the first named display adapter; else "Graphics Processor".
// Never fails.
std::string detect_gpu_name(const GpuIdentitySources& sources = {});

}  // namespace halvex::argb_hardware
