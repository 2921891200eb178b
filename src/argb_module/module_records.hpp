#pragma once
// The records of the lighting-module installation, with their JSON form: members in declared
// order, 32-bit floats in their shortest form (0.85, 1.0), non-finite floats as null. (The
// module's status has its form in module_status.)
#include <cstdint>
#include <string>

#include "module_status/argb_module_status.hpp"

namespace halvex::argb_module {

using module_status::ArgbModuleStatus;

struct ArgbDownloadProgress {
    std::string phase;
    std::uint64_t bytes_received = 0;
    std::uint64_t total_bytes = 0;
    float percent = 0.0f;
    float speed_mbps = 0.0f;
    std::string message;
};

// The payload of an "argb-download-progress" event.
std::string serialize_argb_download_progress(const ArgbDownloadProgress& progress);

}  // namespace halvex::argb_module
