#pragma once
// The lighting state records and their compact JSON form (member order = declaration order).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halvex::argb_records {

struct ArgbLed {
    std::uint32_t index = 0;
    std::string name;
    std::string color = "#00E6FF";
};

struct ArgbZone {
    std::uint32_t index = 0;
    std::string name;
    std::string zone_type;
    std::uint32_t led_count = 0;
    std::uint32_t leds_min = 0;
    std::uint32_t leds_max = 0;
    bool is_resizable = false;
    std::string current_color = "#00E6FF";
    std::string target_color = "#00E6FF";
    std::string mode = "thermal_aura";
    float brightness = 1.0f;
    bool is_enabled = true;
    std::string channel_order = "DEFAULT";
    float r_gain = 1.0f;
    float g_gain = 1.0f;
    float b_gain = 1.0f;
    std::vector<ArgbLed> leds;
    // Not part of the JSON form: led_count is one to keep in this run: the zone command set it
    // (or the server's count was taken over it since, as another client resized the zone). A
    // catalog read again while the program runs, a rescan's included, keeps it (a restart does
    // not).
    bool led_count_set = false;
};

// What identifies a device an OpenRGB server describes, wherever it stands in the server's
// list: its kind (the server's device type), name, description, version, serial and location,
// as the server gives them (device_identity.hpp compares them).
struct ServerDeviceIdentity {
    std::int32_t type = 0;
    std::string name, description, version, serial, location;
    bool operator==(const ServerDeviceIdentity&) const = default;
};

struct ArgbDevice {
    std::string id;
    std::string name;
    std::string category;
    std::string vendor;
    std::string header_type;
    std::uint32_t led_count = 0;
    std::string current_color = "#00E6FF";
    std::string target_color = "#00E6FF";
    std::string mode = "thermal_aura";
    float brightness = 1.0f;
    std::uint32_t speed = 5;
    bool is_enabled = true;
    bool is_physical = true;
    std::optional<std::uint32_t> openrgb_index;
    std::string channel_order = "DEFAULT";
    float r_gain = 1.0f;
    float g_gain = 1.0f;
    float b_gain = 1.0f;
    std::vector<ArgbZone> zones;
    std::vector<ArgbLed> leds;
    // Not part of the JSON form: the LED count of each zone of the controller at openrgb_index
    // as the OpenRGB server describes it now (its resizes included), in zone order; nothing
    // for a device the program made up. Colour updates to that controller carry exactly
    // these counts, as a server ignores any other.
    std::optional<std::vector<std::uint32_t>> openrgb_zone_leds;
    // Not part of the JSON form: what identifies the controller the device was read from;
    // nothing for a device the program made up. Settings follow it when the server's list
    // changes (the id only tells the device's place in it).
    std::optional<ServerDeviceIdentity> server_identity;
};

// Defaults are the initial values of a freshly built state.
struct ArgbState {
    bool sync_all = true;
    std::string global_mode = "thermal_aura";
    std::string global_color = "#00E6FF";
    float global_brightness = 1.0f;
    std::uint32_t global_speed = 5;
    std::string channel_order = "RGB";
    float r_gain = 1.0f;
    float g_gain = 1.0f;
    float b_gain = 1.0f;
    std::vector<ArgbDevice> devices;
    bool openrgb_connected = true;
    std::string backend_status = "Native Direct Hardware Engine Active";
    std::string current_thermal_color = "#00E6FF";
    std::string motherboard_name;
    std::uint64_t ram_modules_count = 0;
    std::string gpu_name;
    // Not part of the JSON form: the number of the change that made the state what it is (the
    // lighting engine counts its changes). A copy keeps it, so that what is sent from an older
    // copy is told from what is sent from a newer one.
    std::uint64_t generation = 0;
};

// Each appends one record as a compact JSON object.
void serialize_argb_led(std::string& out, const ArgbLed& led);
void serialize_argb_zone(std::string& out, const ArgbZone& zone);
void serialize_argb_device(std::string& out, const ArgbDevice& device);
void serialize_argb_state(std::string& out, const ArgbState& state);

// The compact JSON text of a state, as every lighting command replies it.
std::string argb_state_to_json(const ArgbState& state);

// The state's device with that id, the device's zone with that index; null when none has it.
ArgbDevice* device_with_id(ArgbState& state, const std::string& id);
ArgbZone* zone_with_index(ArgbDevice& device, std::uint32_t index);
const ArgbZone* zone_with_index(const ArgbDevice& device, std::uint32_t index);

// LED k of the device counted across its zones in zone order, the place a controller's whole
// colour list gives it; null beyond the zones' LEDs.
ArgbLed* zone_led_at(ArgbDevice& device, std::size_t k);
const ArgbLed* zone_led_at(const ArgbDevice& device, std::size_t k);

// A whole-device colour list stored on the device: colour k on LED k across its zones
// (zone_led_at) and on LED k of its own list, as far as each reaches. The device's memory LED
// colours are kept so (the LED command and the saved configuration alike), whatever zones the
// server divides the controller into.
void set_device_led_colors(ArgbDevice& device, const std::vector<std::string>& colors);

// A deep copy (the records own everything by value).
inline ArgbState clone_argb_state(const ArgbState& state) { return state; }

}  // namespace halvex::argb_records
