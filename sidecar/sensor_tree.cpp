/*
 * Turns a SensorSample into a JSON tree: a root, one machine node, each hardware node with its
 * child hardware first, then one group per sensor kind that has readings. Node ids come from a
 * single counter passed by reference, so they number nodes from 0 in depth-first creation order.
 * Sensor values are preformatted text with their unit.
 */
#include "sensor_tree.hpp"

#include <array>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

namespace tarnvel {

namespace {

using Json = nlohmann::ordered_json;

struct KindInfo {
    SensorKind kind;
    const char* type;
    const char* group;
};

// The order of this table fixes the order of groups inside a hardware node, whatever order the
// sensors arrive in.
constexpr std::array<KindInfo, 8> KINDS = {{
    {SensorKind::Voltage, "Voltage", "Voltages"},
    {SensorKind::Clock, "Clock", "Clocks"},
    {SensorKind::Temperature, "Temperature", "Temperatures"},
    {SensorKind::Load, "Load", "Load"},
    {SensorKind::Fan, "Fan", "Fans"},
    {SensorKind::Control, "Control", "Controls"},
    {SensorKind::Power, "Power", "Powers"},
    {SensorKind::SmallData, "SmallData", "Data"},
}};

// id_key/id_value: "HardwareId" for hardware, "SensorId" for sensors, nothing for other nodes.
Json node(int& next_id, const std::string& text, const std::string& type, const std::string& value,
          const std::string& image, const char* id_key = nullptr, const std::string& id_value = {}) {
    // ordered_json keeps insertion order, so an id key, when given, always sits between Value and
    // ImageURL.
    Json n;
    n["id"] = next_id++;
    n["Text"] = text;
    n["Type"] = type;
    n["Value"] = value;
    if (id_key) n[id_key] = id_value;
    n["ImageURL"] = image;
    n["Children"] = Json::array();
    return n;
}

Json hardware_node(int& next_id, const HardwareReadings& hw) {
    Json n = node(next_id, hw.name, "", "", hw.image_url, "HardwareId", hw.hardware_id);
    // Children are built before any group, so a child's whole subtree takes its ids before the
    // parent's groups and sensors.
    for (const auto& child : hw.children) n["Children"].push_back(hardware_node(next_id, child));
    for (const auto& info : KINDS) {
        Json group;
        bool any = false;
        for (const auto& s : hw.sensors) {
            if (s.kind != info.kind) continue;
            // A group is created only at its first matching sensor, so empty kinds leave no node
            // and use no id; the group's id precedes its sensors' ids.
            if (!any) {
                group = node(next_id, info.group, "", "", "");
                any = true;
            }
            Json sensor = node(next_id, s.name, info.type, sensor_value_text(s.kind, s.value), "", "SensorId", s.sensor_id);
            group["Children"].push_back(std::move(sensor));
        }
        if (any) n["Children"].push_back(std::move(group));
    }
    return n;
}

}  // namespace

std::string sensor_value_text(SensorKind kind, double value) {
    // Infinite or NaN values print as "-"; otherwise the unit follows the kind: Voltage 1.25 gives
    // "1.250 V", Fan 1234.4 gives "1234 RPM".
    if (!std::isfinite(value)) return "-";
    char buffer[64];
    switch (kind) {
        case SensorKind::Voltage: std::snprintf(buffer, sizeof buffer, "%.3f V", value); break;
        case SensorKind::Clock: std::snprintf(buffer, sizeof buffer, "%.1f MHz", value); break;
        case SensorKind::Temperature: std::snprintf(buffer, sizeof buffer, "%.1f \u00b0C", value); break;
        case SensorKind::Load: std::snprintf(buffer, sizeof buffer, "%.1f %%", value); break;
        case SensorKind::Fan: std::snprintf(buffer, sizeof buffer, "%.0f RPM", value); break;
        case SensorKind::Control: std::snprintf(buffer, sizeof buffer, "%.1f %%", value); break;
        case SensorKind::Power: std::snprintf(buffer, sizeof buffer, "%.1f W", value); break;
        case SensorKind::SmallData: std::snprintf(buffer, sizeof buffer, "%.0f MB", value); break;
    }
    return buffer;
}

std::string sensor_tree_json(const SensorSample& sample) {
    int next_id = 0;
    Json root = node(next_id, "Sensor", "", "", "");
    Json machine = node(next_id, sample.machine_name, "", "", "images_icon/computer.png");
    for (const auto& hw : sample.hardware) machine["Children"].push_back(hardware_node(next_id, hw));
    root["Children"].push_back(std::move(machine));
    // An indent of -1 gives compact output; invalid UTF-8 in names is replaced instead of making
    // the dump throw.
    return root.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tarnvel
