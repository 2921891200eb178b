#pragma once
// The thermal colour: the CPU temperature as the colour of the default mode "thermal_aura",
// recoloured into the state once per telemetry cycle and sent by a background apply.
#include <optional>
#include <string>

#include "argb/argb_state.hpp"
#include "argb/color_calibration.hpp"

namespace halvex::argb {

// Cool cyan below 42 °C, through amber up to 72 °C, to crimson at 90 °C; not a number is red.
ColorValue thermal_color(float celsius);
// "#RRGGBB" in upper-case hexadecimal.
std::string thermal_color_text(float celsius);

// What the telemetry loop calls every cycle: nothing while the first build of the state is
// still running (it never waits for the hardware scan), the thermal update from then on: stores
// the thermal colour; when its text changed, recolours what shows it and, unless a calibration
// test hold lies ahead, starts a background apply; answers a copy of the state after the update.
// It never waits for the state's lock: while another holds it, the cycle answers the last
// state kept (see LAST_STATE) and leaves the thermal colour to a later cycle.
std::optional<argb_records::ArgbState> thermal_update_for_snapshot(ArgbStatics& statics, const ArgbServices& services,
                                                                   float celsius);
std::optional<argb_records::ArgbState> thermal_update_for_snapshot(float celsius);

// Asks the lighting worker for the first build of the state (its thread does it, as it does the
// background applies) and returns at once.
void start_first_state_build(ArgbStatics& statics, const ArgbServices& services);
void start_first_state_build();

}  // namespace halvex::argb
