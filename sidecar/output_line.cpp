/*
 * Writes the readings as one ordered JSON object. Keys appear in the order they are set here,
 * optional readings are left out when absent, and fans and disks are always present as arrays,
 * possibly empty.
 */
#include "output_line.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

namespace tarnvel {

namespace {

// Rounds to a number of decimal places: 45.678 with 1 place scales to 456.78, rounds to 457 and
// comes back as 45.7.
double rounded(double value, int places) {
    double scale = std::pow(10.0, places);
    return std::round(value * scale) / scale;
}

}  // namespace

std::string output_line_json(const OutputReadings& r) {
    nlohmann::ordered_json line = nlohmann::ordered_json::object();
    line["driver_loaded"] = r.driver_loaded;
    if (r.cpu_temp) line["cpu_temp"] = rounded(*r.cpu_temp, 1);
    if (r.cpu_power_w) line["cpu_power_w"] = rounded(*r.cpu_power_w, 1);
    if (r.cpu_voltage_v) line["cpu_voltage_v"] = rounded(*r.cpu_voltage_v, 3);
    if (r.cpu_frequency_ghz) line["cpu_frequency_ghz"] = rounded(*r.cpu_frequency_ghz, 3);
    if (!r.core_frequencies_ghz.empty()) {
        auto& list = line["core_frequencies_ghz"] = nlohmann::ordered_json::array();
        for (double ghz : r.core_frequencies_ghz) list.push_back(rounded(ghz, 3));
    }
    // Revolutions are written as whole integers.
    if (r.cpu_fan_rpm) line["cpu_fan_rpm"] = std::llround(*r.cpu_fan_rpm);
    if (r.cpu_fan_percent) line["cpu_fan_percent"] = rounded(*r.cpu_fan_percent, 1);
    if (r.aio_pump_rpm) line["aio_pump_rpm"] = std::llround(*r.aio_pump_rpm);
    if (r.aio_pump_percent) line["aio_pump_percent"] = rounded(*r.aio_pump_percent, 1);
    auto& fans = line["fans"] = nlohmann::ordered_json::array();
    for (const auto& fan : r.fans) {
        nlohmann::ordered_json f;
        f["id"] = fan.id;
        f["name"] = fan.name;
        f["raw_name"] = fan.raw_name;
        f["identifier"] = fan.identifier;
        // A fan's rpm is always written; only its percent is optional.
        f["rpm"] = std::llround(fan.rpm);
        if (fan.percent) f["percent"] = rounded(*fan.percent, 1);
        fans.push_back(std::move(f));
    }
    auto& disks = line["disks"] = nlohmann::ordered_json::array();
    for (const auto& disk : r.disks) {
        nlohmann::ordered_json d;
        d["name"] = disk.name;
        d["identifier"] = disk.identifier;
        if (disk.temp_c) d["temp_c"] = rounded(*disk.temp_c, 1);
        disks.push_back(std::move(d));
    }
    // Compact output without ASCII escaping. Invalid UTF-8 in names is replaced instead of making
    // dump throw.
    return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace tarnvel
