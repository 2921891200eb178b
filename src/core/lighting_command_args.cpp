#include "core/lighting_command_args.hpp"

#include "argb_records/led_limits.hpp"

namespace halvex::core {
namespace {

// The bounds of the texts a lighting command may set or name (argb_records/led_limits.hpp):
// a longer one is refused with a clear error and nothing is stored.
using argb_records::MAX_CHANNEL_ORDER_BYTES;
using argb_records::MAX_COLOR_TEXT_BYTES;
using argb_records::MAX_DEVICE_LEDS;
using argb_records::MAX_ID_TEXT_BYTES;
using argb_records::MAX_MODE_TEXT_BYTES;

}  // namespace

// Each field is its own statement so that the keys are decoded strictly in this order.

GlobalConfigArgs decode_global_config(const CommandArgs& a) {
    GlobalConfigArgs r;
    r.sync_all = a.boolean("syncAll");
    r.mode = a.text("mode", MAX_MODE_TEXT_BYTES);
    r.color = a.text("color", MAX_COLOR_TEXT_BYTES);
    r.brightness = a.f32("brightness");
    r.speed = a.u32("speed");
    return r;
}

DeviceConfigArgs decode_device_config(const CommandArgs& a) {
    DeviceConfigArgs r;
    r.device_id = a.text("deviceId", MAX_ID_TEXT_BYTES);
    r.enabled = a.optional_bool("enabled");
    r.mode = a.optional_text("mode", MAX_MODE_TEXT_BYTES);
    r.color = a.optional_text("color", MAX_COLOR_TEXT_BYTES);
    r.brightness = a.optional_f32("brightness");
    return r;
}

ZoneConfigArgs decode_zone_config(const CommandArgs& a) {
    ZoneConfigArgs r;
    r.device_id = a.text("deviceId", MAX_ID_TEXT_BYTES);
    r.zone_idx = a.u32("zoneIdx");
    r.enabled = a.optional_bool("enabled");
    r.mode = a.optional_text("mode", MAX_MODE_TEXT_BYTES);
    r.color = a.optional_text("color", MAX_COLOR_TEXT_BYTES);
    r.brightness = a.optional_f32("brightness");
    r.led_count = a.optional_u32("ledCount");
    return r;
}

SingleLedArgs decode_single_led(const CommandArgs& a) {
    SingleLedArgs r;
    r.device_id = a.text("deviceId", MAX_ID_TEXT_BYTES);
    r.zone_idx = a.optional_u32("zoneIdx");
    r.led_idx = a.u32("ledIdx");
    r.color = a.text("color", MAX_COLOR_TEXT_BYTES);
    return r;
}

RamLedsArgs decode_ram_leds(const CommandArgs& a) {
    RamLedsArgs r;
    r.device_id = a.text("deviceId", MAX_ID_TEXT_BYTES);
    r.colors = a.text_list("colors", MAX_DEVICE_LEDS, MAX_COLOR_TEXT_BYTES);
    return r;
}

CalibrationArgs decode_calibration(const CommandArgs& a) {
    CalibrationArgs r;
    r.target = a.text("target", MAX_ID_TEXT_BYTES);
    r.channel_order = a.text("channelOrder", MAX_CHANNEL_ORDER_BYTES);
    r.r_gain = a.f32("rGain");
    r.g_gain = a.f32("gGain");
    r.b_gain = a.f32("bGain");
    // Only compared with the names the state holds (which no bound of ours cuts: a board's or a
    // graphics card's name comes from the system), never kept.
    r.device_name = a.optional_text("deviceName");
    return r;
}

CalibrationSignalArgs decode_calibration_signal(const CommandArgs& a) {
    CalibrationSignalArgs r;
    r.target = a.text("target", MAX_ID_TEXT_BYTES);
    r.hex_color = a.text("hexColor", MAX_COLOR_TEXT_BYTES);
    return r;
}

}  // namespace halvex::core
