#pragma once
// One animated frame sent to the hardware: every enabled device of a state copy, rendered
// with the frame values, as OpenRGB updates or, for a motherboard controller the OpenRGB
// server does not serve, as native HID reports.
#include "argb/color_calibration.hpp"
#include "argb/effect_engine_frame.hpp"
#include "argb/lighting_output.hpp"
#include "argb/output_order.hpp"
#include "argb_records/argb_state_records.hpp"

namespace halvex::argb {

// Where a frame goes: the lighting engine's senders (a frame sends no zone-LED update).
using EffectSenders = LightingOutput;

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
