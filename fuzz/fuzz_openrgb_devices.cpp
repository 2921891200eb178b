// The step from an OpenRGB server's controller descriptions to the lighting devices: a run of
// descriptions (each one a u16 length and its bytes, read in the layout the first byte picks)
// goes through the parser and the device records with the scan's shared budgets, and every
// device must stay within the caps the lighting state promises, however the descriptions lie.
#include <cstdlib>
#include <span>

#include "argb_hardware/openrgb_description.hpp"
#include "argb_hardware/openrgb_device_records.hpp"
#include "argb_records/led_limits.hpp"

namespace {

using namespace halvex::argb_records;

void require(bool holds) {
    if (!holds) std::abort();
}

void check_device(const ArgbDevice& d) {
    require(d.zones.size() <= MAX_DEVICE_ZONES);
    require(d.led_count <= MAX_DEVICE_LEDS);
    require(d.name.size() <= MAX_NAME_BYTES && d.vendor.size() <= MAX_NAME_BYTES);
    require(d.openrgb_zone_leds.has_value() && d.openrgb_zone_leds->size() <= d.zones.size());
    std::uint64_t zone_leds = 0;
    for (std::size_t j = 0; j < d.zones.size(); ++j) {
        const ArgbZone& z = d.zones[j];
        require(z.led_count <= MAX_ZONE_LEDS && z.leds.size() == z.led_count);
        require(z.leds_min <= MAX_ZONE_LEDS && z.leds_max <= MAX_ZONE_LEDS);
        require(z.name.size() <= MAX_NAME_BYTES);
        for (const ArgbLed& led : z.leds) require(led.name.size() <= MAX_LED_NAME_BYTES);
        if (j < d.openrgb_zone_leds->size()) require((*d.openrgb_zone_leds)[j] <= z.led_count);
        zone_leds += z.led_count;
    }
    require(zone_leds == d.led_count);
    require(d.leds.size() == (d.zones.empty() ? d.leds.size() : zone_leds) && d.leds.size() <= MAX_DEVICE_LEDS);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint32_t version = data[0] % 6;
    std::uint32_t memory_modules = 0, leds_left = MAX_TOTAL_LEDS, zones_left = MAX_TOTAL_ZONES;
    std::uint64_t zones = 0, leds = 0;
    std::size_t at = 1;
    for (std::uint32_t index = 0; at + 2 <= size; ++index) {
        const std::size_t length = std::min<std::size_t>(data[at] | (data[at + 1] << 8), size - at - 2);
        const std::span<const unsigned char> payload(data + at + 2, length);
        at += 2 + length;
        const auto parsed = halvex::argb_hardware::parse_openrgb_description(payload, version);
        if (!parsed.controller) continue;
        const ArgbDevice d =
            halvex::argb_hardware::openrgb_device_from(*parsed.controller, index, memory_modules, leds_left, zones_left);
        check_device(d);
        zones += d.zones.size();
        leds += d.led_count;
        require(zones + zones_left == MAX_TOTAL_ZONES);
        require(leds <= MAX_TOTAL_LEDS);
    }
    return 0;
}
