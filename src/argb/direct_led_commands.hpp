#pragma once
// The commands that send colours straight to the hardware instead of through the central
// apply: a memory module's LEDs, one LED, and the raw calibration test colour with its hold.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "argb/argb_state.hpp"

namespace halvex::argb {

// One colour text per LED of a memory module, in the controller's LED order: stored on the LEDs
// across its zones and on its own list (as far as they reach), the device switched to "custom"
// and every zone the colours reach (the first at least) marked so, sync_all cleared, every colour
// sent to its OpenRGB index.
argb_records::ArgbState apply_ram_led_colors(ArgbStatics& statics, const ArgbServices& services,
                                             const std::string& device_id, const std::vector<std::string>& colors);
argb_records::ArgbState apply_ram_led_colors(const std::string& device_id, const std::vector<std::string>& colors);

// One LED: stored, its zone marked "custom" (the zone's other LEDs keep the colour it showed;
// a zone the motherboard controller shows in one colour takes it on every LED), and the device
// sent at once as the central apply sends it: of a board only that zone, over OpenRGB or USB
// HID. An id no device has that begins "mobo" sends the colour to that header or zone of the
// motherboard controller.
argb_records::ArgbState apply_single_led(ArgbStatics& statics, const ArgbServices& services,
                                         const std::string& device_id, std::optional<std::uint32_t> zone_idx,
                                         std::uint32_t led_idx, const std::string& color);
argb_records::ArgbState apply_single_led(const std::string& device_id, std::optional<std::uint32_t> zone_idx,
                                         std::uint32_t led_idx, const std::string& color);

// Shows the colour raw (no gains, no reordering, no brightness) on the target and holds off
// every other output for 15 s. Changes and saves nothing; sends nothing before the state exists.
void send_calibration_test_signal(ArgbStatics& statics, const ArgbServices& services, const std::string& target,
                                  const std::string& hex_color);
void send_calibration_test_signal(const std::string& target, const std::string& hex_color);

// The test's sends of the colour for the target on the devices of state, after its hold is
// set; the lighting's follow-up of a server found while a test holds the lights sends them
// again, so that the test colour is shown on what the server describes.
void send_calibration_test_colour(ArgbStatics& statics, const ArgbServices& services, const argb_records::ArgbState& state,
                                  const std::string& target, ColorValue colour);

}  // namespace halvex::argb
