#include "core/lighting_command_args.hpp"

namespace halvex::core {

// Each field is its own statement so that the keys are decoded strictly in this order.

GlobalConfigArgs decode_global_config(const CommandArgs& a) {
    GlobalConfigArgs r;
    r.sync_all = a.boolean("syncAll");
    r.mode = a.text("mode");
    r.color = a.text("color");
    r.brightness = a.f32("brightness");
    r.speed = a.u32("speed");
    return r;
}

DeviceConfigArgs decode_device_config(const CommandArgs& a) {
    DeviceConfigArgs r;
    r.device_id = a.text("deviceId");
    r.enabled = a.optional_bool("enabled");
    r.mode = a.optional_text("mode");
    r.color = a.optional_text("color");
    r.brightness = a.optional_f32("brightness");
    return r;
}

ZoneConfigArgs decode_zone_config(const CommandArgs& a) {
    ZoneConfigArgs r;
    r.device_id = a.text("deviceId");
    r.zone_idx = a.u32("zoneIdx");
    r.enabled = a.optional_bool("enabled");
    r.mode = a.optional_text("mode");
    r.color = a.optional_text("color");
    r.brightness = a.optional_f32("brightness");
    r.led_count = a.optional_u32("ledCount");
    return r;
}

SingleLedArgs decode_single_led(const CommandArgs& a) {
    SingleLedArgs r;
    r.device_id = a.text("deviceId");
    r.zone_idx = a.optional_u32("zoneIdx");
    r.led_idx = a.u32("ledIdx");
    r.color = a.text("color");
    return r;
}

RamLedsArgs decode_ram_leds(const CommandArgs& a) {
    RamLedsArgs r;
    r.device_id = a.text("deviceId");
    r.colors = a.text_list("colors");
    return r;
}

CalibrationArgs decode_calibration(const CommandArgs& a) {
    CalibrationArgs r;
    r.target = a.text("target");
    r.channel_order = a.text("channelOrder");
    r.r_gain = a.f32("rGain");
    r.g_gain = a.f32("gGain");
    r.b_gain = a.f32("bGain");
    return r;
}

CalibrationSignalArgs decode_calibration_signal(const CommandArgs& a) {
    CalibrationSignalArgs r;
    r.target = a.text("target");
    r.hex_color = a.text("hexColor");
    return r;
}

}  // namespace halvex::core
