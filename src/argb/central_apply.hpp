#pragma once
// The central apply: the one operation that sends a whole lighting state to the hardware,
// every mode as a still colour; and the background apply of the lighting worker.
#include <functional>

#include "argb/argb_state.hpp"
#include "argb/lighting_output.hpp"
#include "argb_records/argb_state_records.hpp"

namespace halvex::argb {

// Sends every enabled device of the state to its hardware: one OpenRGB update per device,
// or HID reports zone by zone for a motherboard controller the OpenRGB server does not
// serve. Each way goes out in its turn (OutputOrder), and not at all when something made from
// a newer state has gone out that way meanwhile. Sends nothing while the calibration test hold
// lies ahead. Never fails; takes no state lock (the caller hands a state nobody changes while
// it runs).
void push_state_to_hardware(ArgbStatics& statics, const ArgbServices& services, const argb_records::ArgbState& state);
void push_state_to_hardware(const argb_records::ArgbState& state);

// Sends one device of the state on its route exactly as push_state_to_hardware sends it (of a
// board only the zone only_zone when given, over OpenRGB as a zone update), so that what a LED
// command sends is what the state says and what the next push sends. Nothing for a disabled
// device. Sends at once: the caller holds the way's turn.
void send_device_as_pushed(const LightingOutput& out, const argb_records::ArgbState& state,
                           const argb_records::ArgbDevice& device, const argb_records::ArgbZone* only_zone);

// Asks the lighting worker to push the state as it stands when the push goes out (not as it
// stood when it was asked for) and returns at once; safe on any thread, also one that holds
// ARGB_STATE. Asked for again while one waits, it is one push; while one runs, one more
// follows it.
void request_background_apply(ArgbStatics& statics, const ArgbServices& services);
void request_background_apply();

// As request_background_apply; the state handed over goes out only when no state is stored
// (none was built yet).
void spawn_background_apply(ArgbStatics& statics, const ArgbServices& services, argb_records::ArgbState state);

// Runs body as one output (ArgbServices::as_one_output), or as it is without that service.
void run_as_one_output(const ArgbServices& services, const std::function<void()>& body);

}  // namespace halvex::argb
