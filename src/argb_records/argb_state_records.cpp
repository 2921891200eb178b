/*
 * Writes the lighting state records as compact JSON and finds records inside a state. Each
 * serialize function opens a JsonObjectWriter on the caller's string, and the writer's destructor
 * appends the closing brace when the function returns. Nested records are therefore written by
 * calling the inner serializer on the string that the outer writer's key returns. Arrays of zones,
 * devices and LEDs are bracketed by hand, with a comma before every item but the first. The
 * lookups return pointers into the state's vectors, and each mutable overload reuses its const
 * search.
 */
#include "argb_records/argb_state_records.hpp"

#include <algorithm>

#include "compact_json/compact_json.hpp"

namespace halvex::argb_records {

using compact_json::JsonObjectWriter;

namespace {
// Appends a JSON array of LED objects, and an empty list writes "[]". Each LED object is closed
// before the next comma is written, because serialize_argb_led's writer is destroyed when that
// call returns.
void serialize_leds(std::string& out, const std::vector<ArgbLed>& leds) {
    out += '[';
    for (std::size_t i = 0; i < leds.size(); ++i) {
        if (i) out += ',';
        serialize_argb_led(out, leds[i]);
    }
    out += ']';
}
}  // namespace

void serialize_argb_led(std::string& out, const ArgbLed& led) {
    // The writer appends "{" now and "}" when it goes out of scope at the end of this function, so
    // every member must be written inside this scope.
    compact_json::JsonObjectWriter w(out);
    w.u64("index", led.index);
    w.text("name", led.name);
    w.text("color", led.color);
}

void serialize_argb_zone(std::string& out, const ArgbZone& zone) {
    compact_json::JsonObjectWriter w(out);
    w.u64("index", zone.index);
    w.text("name", zone.name);
    w.text("zone_type", zone.zone_type);
    w.u64("led_count", zone.led_count);
    w.u64("leds_min", zone.leds_min);
    w.u64("leds_max", zone.leds_max);
    w.boolean("is_resizable", zone.is_resizable);
    w.text("current_color", zone.current_color);
    w.text("target_color", zone.target_color);
    w.text("mode", zone.mode);
    w.f32("brightness", zone.brightness);
    w.boolean("is_enabled", zone.is_enabled);
    w.text("channel_order", zone.channel_order);
    w.f32("r_gain", zone.r_gain);
    w.f32("g_gain", zone.g_gain);
    w.f32("b_gain", zone.b_gain);
    // key("leds") returns the output string just after `"leds":`, so the array is appended in
    // place as that member's value.
    serialize_leds(w.key("leds"), zone.leds);
}

void serialize_argb_device(std::string& out, const ArgbDevice& device) {
    compact_json::JsonObjectWriter w(out);
    w.text("id", device.id);
    w.text("name", device.name);
    w.text("category", device.category);
    w.text("vendor", device.vendor);
    w.text("header_type", device.header_type);
    w.u64("led_count", device.led_count);
    w.text("current_color", device.current_color);
    w.text("target_color", device.target_color);
    w.text("mode", device.mode);
    w.f32("brightness", device.brightness);
    w.u64("speed", device.speed);
    w.boolean("is_enabled", device.is_enabled);
    w.boolean("is_physical", device.is_physical);
    // An empty openrgb_index is written as JSON null, so the key is present in every device
    // object.
    if (device.openrgb_index) w.u64("openrgb_index", *device.openrgb_index);
    else w.key("openrgb_index") += "null";
    w.text("channel_order", device.channel_order);
    w.f32("r_gain", device.r_gain);
    w.f32("g_gain", device.g_gain);
    w.f32("b_gain", device.b_gain);
    // zones is the same string as out, so each zone object is appended inside this array in order,
    // before the writer's closing brace.
    std::string& zones = w.key("zones");
    zones += '[';
    for (std::size_t i = 0; i < device.zones.size(); ++i) {
        if (i) zones += ',';
        serialize_argb_zone(zones, device.zones[i]);
    }
    zones += ']';
    serialize_leds(w.key("leds"), device.leds);
}

// Members follow the record's declaration order, with the devices array between b_gain and
// openrgb_connected. The generation field is never written.
void serialize_argb_state(std::string& out, const ArgbState& state) {
    compact_json::JsonObjectWriter w(out);
    w.boolean("sync_all", state.sync_all);
    w.text("global_mode", state.global_mode);
    w.text("global_color", state.global_color);
    w.f32("global_brightness", state.global_brightness);
    w.u64("global_speed", state.global_speed);
    w.text("channel_order", state.channel_order);
    w.f32("r_gain", state.r_gain);
    w.f32("g_gain", state.g_gain);
    w.f32("b_gain", state.b_gain);
    std::string& devices = w.key("devices");
    devices += '[';
    for (std::size_t i = 0; i < state.devices.size(); ++i) {
        if (i) devices += ',';
        serialize_argb_device(devices, state.devices[i]);
    }
    devices += ']';
    w.boolean("openrgb_connected", state.openrgb_connected);
    w.text("backend_status", state.backend_status);
    w.text("current_thermal_color", state.current_thermal_color);
    w.text("motherboard_name", state.motherboard_name);
    w.u64("ram_modules_count", state.ram_modules_count);
    w.text("gpu_name", state.gpu_name);
}

std::string argb_state_to_json(const ArgbState& state) {
    std::string out;
    // This is only a starting capacity, and the string grows as the nested records are appended.
    out.reserve(128);
    serialize_argb_state(out, state);
    return out;
}

// This is a linear search for an exact id, and the first device wins if ids repeat. The pointer
// stays valid only until state.devices reallocates.
ArgbDevice* device_with_id(ArgbState& state, const std::string& id) {
    auto it = std::find_if(state.devices.begin(), state.devices.end(), [&](const ArgbDevice& d) { return d.id == id; });
    return it == state.devices.end() ? nullptr : &*it;
}

// The search matches a zone's index field, not its position in the vector.
const ArgbZone* zone_with_index(const ArgbDevice& device, std::uint32_t index) {
    auto it = std::find_if(device.zones.begin(), device.zones.end(), [&](const ArgbZone& z) { return z.index == index; });
    return it == device.zones.end() ? nullptr : &*it;
}

ArgbZone* zone_with_index(ArgbDevice& device, std::uint32_t index) {
    // Casting const away from the result is well defined here because the zone belongs to a
    // non-const device.
    return const_cast<ArgbZone*>(zone_with_index(static_cast<const ArgbDevice&>(device), index));
}

// Walks the zones in order and subtracts each zone's LED count until k falls inside one. The count
// used is leds.size(), not led_count. For zones of 3 and 5 LEDs, k = 4 becomes 1 and returns LED 1
// of the second zone, while k = 8 returns null.
const ArgbLed* zone_led_at(const ArgbDevice& device, std::size_t k) {
    for (const ArgbZone& zone : device.zones) {
        if (k < zone.leds.size()) return &zone.leds[k];
        k -= zone.leds.size();
    }
    return nullptr;
}

ArgbLed* zone_led_at(ArgbDevice& device, std::size_t k) {
    return const_cast<ArgbLed*>(zone_led_at(static_cast<const ArgbDevice&>(device), k));
}

// Colour k goes separately to the zone LED at k and to device.leds[k], and either target may be
// shorter than colors. A colour beyond both is dropped. LEDs beyond the colour list keep their old
// colour.
void set_device_led_colors(ArgbDevice& device, const std::vector<std::string>& colors) {
    for (std::size_t k = 0; k < colors.size(); ++k) {
        if (ArgbLed* led = zone_led_at(device, k)) led->color = colors[k];
        if (k < device.leds.size()) device.leds[k].color = colors[k];
    }
}

}  // namespace halvex::argb_records
