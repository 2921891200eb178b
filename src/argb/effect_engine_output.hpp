#pragma once
// One animated frame sent to the hardware: every enabled device of a state copy, rendered
// with the frame values, as OpenRGB updates or, for a motherboard controller the OpenRGB
// server does not serve, as native HID reports.
#include <cstdint>
#include <functional>
#include <span>

#include "argb/color_calibration.hpp"
#include "argb/effect_engine_frame.hpp"
#include "argb/output_order.hpp"
#include "argb_hardware/native_hid.hpp"
#include "argb_records/argb_state_records.hpp"

namespace halvex::argb {

// Where a frame goes. Results are dropped by the senders' wrappers: the next frame retries.
struct EffectSenders {
    // One OpenRGB update: the device's index and its calibrated colours.
    std::function<void(std::uint32_t, std::span<const ColorValue>)> openrgb_update_leds;
    // One 64-byte report to the motherboard controller.
    std::function<void(const argb_hardware::HidReport&)> send_native_hid_report;
    // One header's LED stream to the motherboard controller: the controller's own (its start
    // report until one went through to the controller open now, then its LEDs).
    std::function<void(std::uint8_t header_code, std::span<const ColorValue> colours)> send_hid_led_stream;
};

// Renders and sends every enabled device of the state whose output goes the given way;
// disabled devices and disabled motherboard zones over HID get nothing.
void send_effect_frame(const argb_records::ArgbState& state, const FrameValues& frame, const EffectSenders& senders,
                       OutputSink sink);
// Both ways, the motherboard's controller first.
inline void send_effect_frame(const argb_records::ArgbState& state, const FrameValues& frame,
                              const EffectSenders& senders) {
    for (OutputSink sink : OUTPUT_SINKS) send_effect_frame(state, frame, senders, sink);
}

}  // namespace halvex::argb
