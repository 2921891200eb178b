#pragma once
// Reading the sidecar's sensor tree (one JSON document of nested hardware and sensor
// nodes) into a SidecarHttpSnapshot. The walk keeps its own stack, so the depth of the
// document never reaches the call stack.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "telemetry/sensor_tree_snapshot.hpp"

namespace halvex::telemetry {

// One sensor of the flattened tree.
struct SensorTreeEntry {
    std::string name;         // "Text", lower-cased
    std::string sensor_type;  // "Type", unchanged
    float value = 0.0f;
    bool in_cpu = false;
};

// Reads a "Value" text such as "45.5 °C" or "1,25 V": the leading number of its first word.
std::optional<float> parse_sensor_value(std::string_view text);

// Every node with a "Type" and a readable "Value", depth-first, each node before its children.
std::vector<SensorTreeEntry> flatten_sensor_tree(const nlohmann::json& root);

// The whole reading of one fetched tree; `connected` is true.
SidecarHttpSnapshot read_sensor_tree(const nlohmann::json& root);

}  // namespace halvex::telemetry
