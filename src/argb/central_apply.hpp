#pragma once
// The central apply: the one operation that sends a whole lighting state to the hardware,
// every mode as a still colour; and the background apply the thermal update starts.
#include "argb/argb_state.hpp"
#include "argb_records/argb_state_records.hpp"

namespace halvex::argb {

// Sends every enabled device of the state to its hardware: one OpenRGB update per device,
// or HID reports zone by zone for a motherboard controller the OpenRGB server does not
// serve. Sends nothing while the calibration test hold lies ahead. Never fails; takes no
// state lock (the caller hands a state nobody changes while it runs).
void push_state_to_hardware(ArgbStatics& statics, const ArgbServices& services, const argb_records::ArgbState& state);
void push_state_to_hardware(const argb_records::ArgbState& state);

// Starts one detached thread that pushes the state, unless one already runs: then the state
// waits in PENDING_APPLY (replacing any state waiting there) for the running thread to push it
// next. Returns at once.
void spawn_background_apply(ArgbStatics& statics, const ArgbServices& services, argb_records::ArgbState state);

// The body of the background apply thread: the push, then the push of each state that came to
// wait meanwhile, then APPLY_IN_FLIGHT is cleared.
void apply_worker(ArgbStatics& statics, const ArgbServices& services, argb_records::ArgbState state);

}  // namespace halvex::argb
