#pragma once
// Other makers' lighting software that drives the same hardware as we do.
#include <array>
#include <string_view>

namespace halvex::argb_hardware {

// Service names, in the order they are stopped.
extern const std::array<std::string_view, 49> CONFLICTING_SERVICES;
// Process image names: lower-case, each ending in ".exe" once, unique.
extern const std::array<std::string_view, 83> CONFLICTING_PROCESSES;

}  // namespace halvex::argb_hardware
