/*
 * Each struct holds one command's arguments, filled by its decode_ function from CommandArgs.
 * Plain fields are keys that must be present. std::optional fields are read with the optional_
 * readers, so a key the page leaves out stays empty.
 */
#pragma once
// The decoded arguments of the lighting commands, in the order the page's keys are read.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/command_args.hpp"

namespace halvex::core {

// All five keys are required. The defaults here only hold before decoding.
struct GlobalConfigArgs {  // set_argb_global_config
    bool sync_all = false;
    std::string mode;
    std::string color;
    float brightness = 0.0f;
    std::uint32_t speed = 0;
};

struct DeviceConfigArgs {  // set_argb_device_config
    std::string device_id;
    std::optional<bool> enabled;
    std::optional<std::string> mode;
    std::optional<std::string> color;
    std::optional<float> brightness;
};

// deviceId and zoneIdx are required. Each other field is set only when its key is given.
struct ZoneConfigArgs {  // set_argb_zone_config
    std::string device_id;
    std::uint32_t zone_idx = 0;
    std::optional<bool> enabled;
    std::optional<std::string> mode;
    std::optional<std::string> color;
    std::optional<float> brightness;
    std::optional<std::uint32_t> led_count;
};

// Unlike the zone command, zoneIdx may be left out here, while ledIdx is required.
struct SingleLedArgs {  // set_argb_single_led
    std::string device_id;
    std::optional<std::uint32_t> zone_idx;
    std::uint32_t led_idx = 0;
    std::string color;
};

// The decoder bounds colors to MAX_DEVICE_LEDS entries, each at most MAX_COLOR_TEXT_BYTES long.
struct RamLedsArgs {  // set_argb_ram_leds
    std::string device_id;
    std::vector<std::string> colors;
};

struct CalibrationArgs {  // set_argb_calibration
    std::string target;
    std::string channel_order;
    float r_gain = 0.0f;
    float g_gain = 0.0f;
    float b_gain = 0.0f;
    // The name of the device the caller means (argb::apply_calibration); absent or null: any.
    std::optional<std::string> device_name;
};

struct CalibrationSignalArgs {  // test_argb_calibration_signal
    std::string target;
    std::string hex_color;
};

GlobalConfigArgs decode_global_config(const CommandArgs& a);
DeviceConfigArgs decode_device_config(const CommandArgs& a);
ZoneConfigArgs decode_zone_config(const CommandArgs& a);
SingleLedArgs decode_single_led(const CommandArgs& a);
RamLedsArgs decode_ram_leds(const CommandArgs& a);
CalibrationArgs decode_calibration(const CommandArgs& a);
CalibrationSignalArgs decode_calibration_signal(const CommandArgs& a);

}  // namespace halvex::core
