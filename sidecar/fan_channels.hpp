#pragma once
// The machine's fans as the sidecar reports and controls them: which hwmon fan input is the
// processor fan, the pump, a chassis fan or a graphics-card fan, and the id each one carries.
//
// Ids are the ones the application files fans under: "cpu-fan-header" for the processor fan,
// "pump-fan-1" for the pump, "gpu-fan-1" for the graphics card's fan, and "sys-fan-N" for
// chassis fans, N counting every chassis fan input in scan order from 1 (so an id never moves
// to another fan while the hardware stays the same).
#include <cstddef>
#include <string>
#include <vector>

#include "hwmon_scan.hpp"

namespace tarnvel {

enum class FanRole { Cpu, Pump, Chassis, Gpu };

struct FanChannel {
    std::string id;
    std::string name;        // display name, also the sensor tree's text
    std::string raw_name;    // "<chip> fan<N>"
    std::string identifier;  // "/lpc/<chip>/<instance>/fan/<N>" (the sensor's path in the tree)
    FanRole role = FanRole::Chassis;
    bool labelled = false;   // the chip names this input
    std::string rpm_path;
    std::string pwm_path;     // empty without a duty control
    std::string enable_path;  // empty without a mode control
    bool controllable = false;  // both pwm files can be opened for writing
    std::size_t chip = 0;       // index into the scanned chips
    int channel = 0;
};

// Role of an unlabelled or labelled fan input, before the first-come rules of assign_fan_channels.
FanRole guess_fan_role(const HwmonChip& chip, const HwmonInput& fan);

std::vector<FanChannel> assign_fan_channels(const std::vector<HwmonChip>& chips);

}  // namespace tarnvel
