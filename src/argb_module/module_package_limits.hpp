#pragma once
// What a lighting module package may cost: the size of the download, and the number of
// entries and the total size that its archive may unpack to. The build sets the defaults
// (HALVEX_ARGB_MODULE_MAX_PACKAGE_BYTES, HALVEX_ARGB_MODULE_MAX_ENTRIES,
// HALVEX_ARGB_MODULE_MAX_UNPACKED_BYTES); environment variables of the same names replace them
// at run time. The real module, some 120 files and tens of megabytes, stays far below them.
#include <cstdint>

#include "platform/program_paths.hpp"
#include "zip_archive/zip_archive.hpp"

namespace halvex::argb_module {

struct ModulePackageLimits {
    std::uint64_t max_package_bytes = 256ull << 20;
    zip_archive::ZipLimits archive{};
};

ModulePackageLimits module_package_limits(const platform::EnvLookup& env = platform::process_env);

}  // namespace halvex::argb_module
