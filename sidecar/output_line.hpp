#pragma once
// One output line: the sample's readings as one compact JSON object (no line end).
#include <string>

#include "sensor_sample.hpp"

namespace tarnvel {

std::string output_line_json(const OutputReadings& readings);

}  // namespace tarnvel
