/*
 * Builds the process's LightingOutput by wrapping each hardware send in a lambda, so the lighting
 * engine reaches the OpenRGB client and the native HID engine only through these callables; the
 * zone effect splits the colour into its three channels.
 */
#include "argb/lighting_output.hpp"

#include "argb_hardware/native_hid.hpp"
#include "argb_hardware/openrgb_client.hpp"

namespace halvex::argb {

LightingOutput process_lighting_output() {
    LightingOutput out;
    // The void casts drop the client's result, so a failed update never reaches the caller.
    out.openrgb_update_leds = [](std::uint32_t device, std::span<const ColorValue> colours) {
        (void)argb_hardware::openrgb_update_leds(device, colours);
    };
    out.openrgb_update_zone_leds = [](std::uint32_t device, std::uint32_t zone, std::span<const ColorValue> colours) {
        (void)argb_hardware::openrgb_update_zone_leds(device, zone, colours);
    };
    out.send_hid_led_stream = [](std::uint8_t header, std::span<const ColorValue> colours) {
        argb_hardware::send_hid_led_stream(header, colours);
    };
    out.send_hid_zone_effect = [](std::uint8_t zone, ColorValue c, float brightness) {
        argb_hardware::send_hid_zone_effect(zone, c[0], c[1], c[2], brightness);
    };
    return out;
}

}  // namespace halvex::argb
