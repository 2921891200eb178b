#pragma once
// The four setters of the lighting studio: global settings, one device, one zone, and the
// calibration. Each changes the state under its lock, ends the calibration test hold,
// saves, pushes the state to the hardware and answers a copy. None fails, but for a calibration
// that names a device the caller did not mean (CalibrationTargetMoved).
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "argb/argb_state.hpp"

namespace halvex::argb {

struct DeviceChanges {
    std::optional<bool> enabled;
    std::optional<std::string> mode;
    std::optional<std::string> color;
    std::optional<float> brightness;
};

struct ZoneChanges {
    std::optional<bool> enabled;
    std::optional<std::string> mode;
    std::optional<std::string> color;
    std::optional<float> brightness;
    std::optional<std::uint32_t> led_count;
};

// What the global command gives a device while sync_all is set: the global mode, colour,
// brightness and speed, on the device, its zones and every LED.
void take_global_settings(const argb_records::ArgbState& state, argb_records::ArgbDevice& device);

argb_records::ArgbState apply_global_config(ArgbStatics& statics, const ArgbServices& services, bool sync_all,
                              const std::string& mode, const std::string& color, float brightness,
                              std::uint32_t speed);
argb_records::ArgbState apply_device_config(ArgbStatics& statics, const ArgbServices& services, const std::string& device_id,
                              const DeviceChanges& changes);
argb_records::ArgbState apply_zone_config(ArgbStatics& statics, const ArgbServices& services, const std::string& device_id,
                            std::uint32_t zone_idx, const ZoneChanges& changes);
// A calibration refused because its target no longer names the device its caller meant: a
// device's id is its place in the server's list, which another device takes when one leaves
// (what the calibration wizard tested is then elsewhere, or gone). Nothing was changed, saved or
// sent; the text says so.
class CalibrationTargetMoved : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// device_name, when given, is the name of the device the caller means: the device the target
// names, or for a zone of the motherboard the motherboard. A target that names no device of that
// name now throws CalibrationTargetMoved. The global and memory targets name no one device and
// ignore it.
argb_records::ArgbState apply_calibration(ArgbStatics& statics, const ArgbServices& services, const std::string& target,
                            const std::string& channel_order, float r_gain, float g_gain, float b_gain,
                            const std::optional<std::string>& device_name = std::nullopt);

// The zone command's resize, sending nothing: the zone's LED count becomes `requested`, held
// to the zone's limits and to what its device and the devices a server describes have room for;
// its LEDs are made again (named after the zone, in its target colour), and the device's own
// list and count follow its zones. Answers the count.
std::uint32_t resize_zone_leds(argb_records::ArgbState& s, argb_records::ArgbDevice& d, argb_records::ArgbZone& z,
                               std::uint32_t requested);

// The same on the process's state and services.
argb_records::ArgbState apply_global_config(bool sync_all, const std::string& mode, const std::string& color, float brightness,
                              std::uint32_t speed);
argb_records::ArgbState apply_device_config(const std::string& device_id, const DeviceChanges& changes);
argb_records::ArgbState apply_zone_config(const std::string& device_id, std::uint32_t zone_idx, const ZoneChanges& changes);
argb_records::ArgbState apply_calibration(const std::string& target, const std::string& channel_order, float r_gain, float g_gain,
                            float b_gain, const std::optional<std::string>& device_name = std::nullopt);

}  // namespace halvex::argb
