#pragma once
// The sensor tree served as /data.json: a root node, the machine, its hardware (mainboard with
// its monitor chips, processor, graphics cards, drives), and per hardware one group node per
// sensor kind holding the sensors. Every node carries "Text", "Type", "Value", "ImageURL" and
// "Children"; hardware nodes also "HardwareId", sensors "SensorId". Values are texts of a
// number and a unit ("45.0 °C", "1200 RPM").
#include <string>

#include "sensor_sample.hpp"

namespace tarnvel {

std::string sensor_tree_json(const SensorSample& sample);

// "45.0 °C", "1200 RPM", "1.250 V", ... as the tree writes a sensor's value.
std::string sensor_value_text(SensorKind kind, double value);

}  // namespace tarnvel
