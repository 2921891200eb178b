#pragma once
// The four setters of the lighting studio: global settings, one device, one zone, and the
// calibration. Each changes the state under its lock, ends the calibration test hold,
// saves, pushes the state to the hardware and answers a copy. None fails.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
argb_records::ArgbState apply_calibration(ArgbStatics& statics, const ArgbServices& services, const std::string& target,
                            const std::string& channel_order, float r_gain, float g_gain, float b_gain);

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
                            float b_gain);

// A calibration target naming one motherboard zone begins with this.
inline constexpr std::string_view MOBO_ZONE_TARGET = "mobo-zone-";
// The zone number of a "mobo-zone-N" target (rest is what follows MOBO_ZONE_TARGET): digits
// with at most one leading "+", leading zeros allowed, within u32; nothing otherwise.
std::optional<std::uint32_t> mobo_zone_number(std::string_view rest);

}  // namespace halvex::argb
