#include "argb_hardware/gpu_identity.hpp"

#include <string_view>

namespace halvex::argb_hardware {
namespace {

std::string trimmed(std::string_view s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return std::string(s);
}

}  // namespace

std::string detect_gpu_name(const GpuIdentitySources& sources) {
    if (auto nvml = sources.nvml_library.empty() ? nullptr : platform::NvmlLibrary::load(sources.nvml_library)) {
        if (auto device = nvml->device_by_index(0)) {
            if (auto name = nvml->name(*device)) {
                std::string t = trimmed(*name);
                if (!t.empty()) return t;
            }
        }
    }
    if (auto name = platform::display_adapter_name(sources.display_adapters, sources.name_cache.get())) {
        std::string t = trimmed(*name);
        if (!t.empty()) return t;
    }
    return kNoGpuName;
}

}  // namespace halvex::argb_hardware
