#pragma once
// Whole numbers read from the environment.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "platform/program_paths.hpp"

namespace halvex::platform {

// The variable's value when it is a whole decimal number (digits only) no greater than max;
// nothing when it is unset, empty, anything else or larger.
std::optional<std::uint64_t> env_whole_number(const EnvLookup& env, const std::string& name,
                                              std::uint64_t max = std::numeric_limits<std::uint64_t>::max());

}  // namespace halvex::platform
