/*
 * Builds the package limits in three layers: the struct's own defaults, then any build-time
 * defines, then environment values, each later layer replacing an earlier one field by field.
 */
#include "argb_module/module_package_limits.hpp"

#include <string>

#include "platform/env_number.hpp"

namespace halvex::argb_module {
namespace {

// A whole decimal number; anything else leaves the value as it was.
void take_number(const platform::EnvLookup& env, const char* name, std::uint64_t& value) {
    if (auto n = platform::env_whole_number(env, name)) value = *n;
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
    // The environment is read after the defines, so a value set at run time wins over the build's,
    // and an unset or non-numeric variable keeps what the defines or defaults gave.
    take_number(env, "HALVEX_ARGB_MODULE_MAX_PACKAGE_BYTES", limits.max_package_bytes);
    take_number(env, "HALVEX_ARGB_MODULE_MAX_ENTRIES", limits.archive.max_entries);
    take_number(env, "HALVEX_ARGB_MODULE_MAX_UNPACKED_BYTES", limits.archive.max_total_bytes);
    return limits;
}

}  // namespace halvex::argb_module
