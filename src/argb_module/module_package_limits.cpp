#include "argb_module/module_package_limits.hpp"

#include <charconv>
#include <string>

namespace halvex::argb_module {
namespace {

// A whole decimal number; anything else leaves the value as it was.
void take_number(const platform::EnvLookup& env, const char* name, std::uint64_t& value) {
    if (!env) return;
    auto text = env(name);
    if (!text || text->empty()) return;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
    if (ec == std::errc() && end == text->data() + text->size()) value = n;
}

}  // namespace

ModulePackageLimits module_package_limits(const platform::EnvLookup& env) {
    ModulePackageLimits limits;
#ifdef HALVEX_ARGB_MODULE_MAX_PACKAGE_BYTES
    limits.max_package_bytes = HALVEX_ARGB_MODULE_MAX_PACKAGE_BYTES;
#endif
#ifdef HALVEX_ARGB_MODULE_MAX_ENTRIES
    limits.archive.max_entries = HALVEX_ARGB_MODULE_MAX_ENTRIES;
#endif
#ifdef HALVEX_ARGB_MODULE_MAX_UNPACKED_BYTES
    limits.archive.max_total_bytes = HALVEX_ARGB_MODULE_MAX_UNPACKED_BYTES;
#endif
    take_number(env, "HALVEX_ARGB_MODULE_MAX_PACKAGE_BYTES", limits.max_package_bytes);
    take_number(env, "HALVEX_ARGB_MODULE_MAX_ENTRIES", limits.archive.max_entries);
    take_number(env, "HALVEX_ARGB_MODULE_MAX_UNPACKED_BYTES", limits.archive.max_total_bytes);
    return limits;
}

}  // namespace halvex::argb_module
