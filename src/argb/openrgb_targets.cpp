/*
 * Works out which OpenRGB controller index a device's colours may go to and how many colours it
 * expects there. described_at finds the device whose openrgb_zone_leds the server reported at an
 * index; the target functions refuse an index described as another kind, and the count functions
 * fall back to recorded counts where nothing is described. fit_colours and own_led_color then
 * shape a colour list to that count.
 */
#include "argb/openrgb_targets.hpp"

#include <numeric>

namespace halvex::argb {
namespace {

using argb_records::ArgbDevice;
using argb_records::ArgbState;
using argb_records::DeviceKind;
using argb_records::device_kind;

// Only devices carrying openrgb_zone_leds count as described; the first in the list with the index
// is taken.
const ArgbDevice* described_at(const ArgbState& state, std::uint32_t index) {
    for (const ArgbDevice& d : state.devices)
        if (d.openrgb_zone_leds && d.openrgb_index == index) return &d;
    return nullptr;
}

}  // namespace

std::optional<OpenRgbTarget> openrgb_target_at(const ArgbState& state, std::uint32_t index, DeviceKind kind) {
    const ArgbDevice* described = described_at(state, index);
    if (described && device_kind(*described) != kind) return std::nullopt;
    // An index nobody described is accepted with a null described pointer, so counts fall back to
    // the recorded ones.
    return OpenRgbTarget{index, described};
}

std::optional<OpenRgbTarget> openrgb_target(const ArgbState& state, const ArgbDevice& device) {
    if (!device.openrgb_index) return std::nullopt;
    // A device the server described is its own target, whatever else claims its index.
    if (device.openrgb_zone_leds) return OpenRgbTarget{*device.openrgb_index, &device};
    return openrgb_target_at(state, *device.openrgb_index, device_kind(device));
}

std::size_t target_leds(const OpenRgbTarget& target, std::size_t recorded) {
    if (!target.described) return recorded;
    const auto& zones = *target.described->openrgb_zone_leds;
    // Sums the server's per-zone counts: zones of 8 and 12 LEDs give 20.
    return std::accumulate(zones.begin(), zones.end(), std::size_t{0});
}

std::size_t target_zone_leds(const OpenRgbTarget& target, const ArgbDevice& device, std::uint32_t zone,
                             std::size_t recorded) {
    // A device that shares the index but is not the described one gets its recorded count.
    if (target.described != &device || zone >= device.openrgb_zone_leds->size()) return recorded;
    return (*device.openrgb_zone_leds)[zone];
}

void fit_colours(std::vector<ColorValue>& colours, std::size_t n, const std::function<ColorValue(std::size_t)>& own) {
    if (colours.size() >= n) {
        colours.resize(n);
        return;
    }
    colours.reserve(n);
    // Fills from own starting at the current size: a list of 3 fitted to 5 calls own(3) and
    // own(4).
    for (std::size_t k = colours.size(); k < n; ++k) colours.push_back(own(k));
}

const std::string* own_led_color(const ArgbDevice& device, std::size_t k) {
    if (const argb_records::ArgbLed* led = argb_records::zone_led_at(device, k)) return &led->color;
    // The device's own list is looked at only when zone_led_at finds no LED k.
    return k < device.leds.size() ? &device.leds[k].color : nullptr;
}

}  // namespace halvex::argb
