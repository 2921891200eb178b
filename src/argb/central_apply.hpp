#pragma once
// The central apply: the one operation that sends a whole lighting state to the hardware.
#include "argb/argb_state_records.hpp"

namespace halvex::argb {

// Sends every enabled device of the state to its hardware. Never fails; takes no state
// lock (the caller hands a state nobody changes while it runs).
void push_state_to_hardware(const ArgbState& state);

}  // namespace halvex::argb
