/*
 * Picks a display name for the graphics adapter. NVML device 0 is tried first, and only when a
 * library name is given. Next comes the first display adapter that the platform filter keeps and
 * that is not the basic display adapter. If neither gives a name, the result is kNoGpuName. Every
 * candidate goes through clean_name, and a name that cleans to nothing falls through to the next
 * source.
 */
#include "argb_hardware/gpu_identity.hpp"

#include <string_view>

#include "argb_hardware/unicode_trim.hpp"
#include "platform/ascii_case.hpp"
#include "platform/utf8_lossy.hpp"

namespace halvex::argb_hardware {
namespace {

// Valid UTF-8 without control characters (each becomes a space), trimmed.
std::string clean_name(std::string_view raw) {
    std::string text = platform::utf8_lossy(raw);
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return std::string(trim_unicode_space(text));
}

bool is_basic_display_adapter(std::string_view name) {
    // The whole cleaned name must match, in any letter case, so a name that merely contains this
    // text is still accepted.
    return platform::ascii_iequals(name, "microsoft basic display adapter");
}

}  // namespace

std::string detect_gpu_name(const GpuIdentitySources& sources) {
    // An empty library name skips NVML entirely. A failed load gives null and falls through to the
    // adapter list.
    if (auto nvml = sources.nvml_library.empty() ? nullptr : platform::NvmlLibrary::load(sources.nvml_library)) {
        if (auto device = nvml->device_by_index(0)) {
            if (auto name = nvml->name(*device)) {
                std::string t = clean_name(*name);
                // A name that is all spaces or control bytes is not accepted; the adapter list is
                // tried next.
                if (!t.empty()) return t;
            }
        }
    }
    for (const auto& adapter : platform::list_display_adapters(sources.display_adapters, sources.name_cache.get())) {
        if (platform::is_framebuffer_stand_in(adapter)) continue;
        std::string t = clean_name(adapter.name);
        if (t.empty() || is_basic_display_adapter(t)) continue;
        return t;
    }
    return kNoGpuName;
}

}  // namespace halvex::argb_hardware
