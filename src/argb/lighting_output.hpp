#pragma once
// The four hardware sends of the lighting engine, as callables so that tests and benchmarks
// can record or redirect them. Every result is dropped by the callers: a failure never
// reaches the page, and the next packet or report simply tries again.
#include <cstdint>
#include <functional>
#include <span>

#include "argb/color_calibration.hpp"

namespace halvex::argb {

struct LightingOutput {
    // OpenRGB: device index and one calibrated colour per LED.
    std::function<void(std::uint32_t, std::span<const ColorValue>)> openrgb_update_leds;
    // OpenRGB: device index, zone number and one calibrated colour per LED of the zone.
    std::function<void(std::uint32_t, std::uint32_t, std::span<const ColorValue>)> openrgb_update_zone_leds;
    // USB HID: header code (argb_hardware::HID_HEADER_CODE_1 or _2) and one calibrated colour per LED.
    std::function<void(std::uint8_t, std::span<const ColorValue>)> send_hid_led_stream;
    // USB HID: controller zone code, the calibrated colour and a brightness.
    std::function<void(std::uint8_t, ColorValue, float)> send_hid_zone_effect;
};

// The process's senders: the OpenRGB client and the native HID engine.
LightingOutput process_lighting_output();

}  // namespace halvex::argb
