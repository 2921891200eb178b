#pragma once
// The records of the lighting-module installation, with their JSON
// form: members in declared order, 32-bit floats in their shortest form (0.85, 1.0),
// non-finite floats as null.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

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

nlohmann::ordered_json to_json(const ArgbModuleStatus& status);
nlohmann::ordered_json to_json(const ArgbDownloadProgress& progress);

// A 32-bit float as the JSON number that prints in its shortest form; null when not finite.
nlohmann::ordered_json f32_json(float value);

}  // namespace halvex::argb_module
