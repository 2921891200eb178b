/*
 * Turns a lighting state into the configuration that is saved, writes that configuration as pretty
 * JSON text, and works out where the file lives. build_persistent_config walks the devices in list
 * order and fills maps keyed by id, so when two devices share an id the later one's settings are
 * the ones kept. serialize_argb_persistent_config writes each member that is present in a fixed
 * order, through overloaded value writers that call each other by type and raise the nesting level
 * one step per object. process_config_places collects the program folder and APPDATA,
 * argb_config_paths builds the two candidate file paths from them, and resolve_config_path places
 * relative names under the given current folder.
 */
#include "argb/argb_config_file.hpp"

#include <cmath>

#include "argb_records/device_kind.hpp"
#include "compact_json/compact_json.hpp"
#include "platform/program_paths.hpp"

namespace halvex::argb {
namespace fs = std::filesystem;

std::string device_key(const argb_records::ArgbDevice& device) { return device.id; }
// For device "d1" and a zone with index 2 this gives "d1:2"; the name form gives "d1:Top" for a
// zone named Top, and both forms share one map.
std::string zone_index_key(const std::string& device_id, const argb_records::ArgbZone& zone) {
    return device_id + ":" + std::to_string(zone.index);
}
std::string zone_name_key(const std::string& device_id, const argb_records::ArgbZone& zone) { return device_id + ":" + zone.name; }
std::string zone_index_key(const argb_records::ArgbDevice& device, const argb_records::ArgbZone& zone) {
    return zone_index_key(device.id, zone);
}
std::string zone_name_key(const argb_records::ArgbDevice& device, const argb_records::ArgbZone& zone) {
    return zone_name_key(device.id, zone);
}
// No device id is part of this key, so the zones of every board device with the same index share
// one "mobo:N" entry, and the last board in the list wins.
std::string mobo_index_key(const argb_records::ArgbZone& zone) { return "mobo:" + std::to_string(zone.index); }
std::string mobo_name_key(const argb_records::ArgbZone& zone) { return "mobo:" + zone.name; }

ArgbPersistentConfig build_persistent_config(const argb_records::ArgbState& state) {
    ArgbPersistentConfig c;
    // std::map keeps its entries in key order, and that is the order the writer emits them.
    std::map<std::string, DeviceCalibration> device_cal, zone_cal;
    std::map<std::string, std::string> device_colors, device_modes, zone_colors, zone_modes;
    std::map<std::string, float> device_brightness, zone_brightness;
    std::map<std::string, std::uint32_t> device_speeds;
    std::map<std::string, std::vector<std::string>> ram_led_colors;
    std::map<std::string, SavedDeviceIdentity> identities;
    for (std::size_t position = 0; position < state.devices.size(); ++position) {
        const argb_records::ArgbDevice& d = state.devices[position];
        const std::string key = device_key(d);
        // Like the settings, the last device of an id is the one saved under it.
        if (d.server_identity) identities[key] = {static_cast<std::uint32_t>(position), *d.server_identity};
        else identities.erase(key);
        device_cal[key] = {d.channel_order, d.r_gain, d.g_gain, d.b_gain};
        device_colors[key] = d.current_color;
        device_modes[key] = d.mode;
        device_brightness[key] = d.brightness;
        device_speeds[key] = d.speed;
        const argb_records::DeviceKind kind = argb_records::device_kind(d);
        // Only memory devices that have LEDs get an entry; one with no LEDs gets none, so nothing
        // is applied to it on reading.
        if (kind == argb_records::DeviceKind::Memory && !d.leds.empty()) {
            std::vector<std::string> colors;
            colors.reserve(d.leds.size());
            for (const auto& led : d.leds) colors.push_back(led.color);
            ram_led_colors[key] = std::move(colors);
        }
        const bool mobo = kind == argb_records::DeviceKind::Board;
        for (const auto& z : d.zones) {
            const DeviceCalibration cal{z.channel_order, z.r_gain, z.g_gain, z.b_gain};
            const std::string index_key = zone_index_key(d, z);
            // The calibration is stored under both the index key and the name key. The reader
            // tries the index key, then the name key, then the two mobo forms.
            zone_cal[index_key] = cal;
            zone_cal[zone_name_key(d, z)] = cal;
            if (mobo) {
                zone_cal[mobo_index_key(z)] = cal;
                zone_cal[mobo_name_key(z)] = cal;
            }
            // Colours, modes and brightness are stored under the index key only, and the reader
            // looks them up only by that key.
            zone_colors[index_key] = z.current_color;
            zone_modes[index_key] = z.mode;
            zone_brightness[index_key] = z.brightness;
        }
    }
    c.sync_all = state.sync_all;
    c.global_mode = state.global_mode;
    c.global_color = state.global_color;
    c.global_brightness = state.global_brightness;
    c.global_speed = state.global_speed;
    c.channel_order = state.channel_order;
    c.r_gain = state.r_gain;
    c.g_gain = state.g_gain;
    c.b_gain = state.b_gain;
    c.device_calibrations = std::move(device_cal);
    c.zone_calibrations = std::move(zone_cal);
    c.device_colors = std::move(device_colors);
    c.device_modes = std::move(device_modes);
    c.device_brightness = std::move(device_brightness);
    c.device_speeds = std::move(device_speeds);
    c.zone_colors = std::move(zone_colors);
    c.zone_modes = std::move(zone_modes);
    c.zone_brightness = std::move(zone_brightness);
    c.ram_led_colors = std::move(ram_led_colors);
    // Only when a server described a device: a state of made-up devices is saved as before.
    if (!identities.empty()) c.device_identities = std::move(identities);
    return c;
}

namespace {

// The file is written in the pretty form (compact_json::Pretty); `level` is each value's
// nesting level.
using compact_json::JsonArrayWriter;
using compact_json::JsonObjectWriter;
using compact_json::Pretty;

void value(std::string& out, int, bool v) { out += v ? "true" : "false"; }
void value(std::string& out, int, const std::string& v) { compact_json::append_json_string(out, v); }
// Every float of the file is a brightness or a gain. One that is not finite is written as the
// value the setters would have made of it (they hold both to 0..1, NaN to 0), never as null:
// the reader refuses null inside a map or a calibration entry, and would then drop every setting.
void value(std::string& out, int, float v) {
    // NaN becomes 0, +infinity becomes 1 and -infinity becomes 0, before the shortest 32-bit form
    // is written.
    if (std::isnan(v)) v = 0.0f;
    else if (std::isinf(v)) v = v > 0 ? 1.0f : 0.0f;
    compact_json::append_json_f32(out, v);
}
void value(std::string& out, int, std::uint32_t v) { compact_json::append_json_u64(out, v); }

void value(std::string& out, int level, const DeviceCalibration& c) {
    JsonObjectWriter o(out, Pretty{level});
    value(o.key("channel_order"), level + 1, c.channel_order);
    value(o.key("r_gain"), level + 1, c.r_gain);
    value(o.key("g_gain"), level + 1, c.g_gain);
    value(o.key("b_gain"), level + 1, c.b_gain);
}

void value(std::string& out, int level, const SavedDeviceIdentity& saved) {
    JsonObjectWriter o(out, Pretty{level});
    value(o.key("position"), level + 1, saved.position);
    // The type is written as a signed integer; the reader accepts it only within the 32-bit signed
    // range.
    compact_json::append_json_i64(o.key("type"), saved.identity.type);
    value(o.key("name"), level + 1, saved.identity.name);
    value(o.key("description"), level + 1, saved.identity.description);
    value(o.key("version"), level + 1, saved.identity.version);
    value(o.key("serial"), level + 1, saved.identity.serial);
    value(o.key("location"), level + 1, saved.identity.location);
}

void value(std::string& out, int level, const std::vector<std::string>& list) {
    JsonArrayWriter a(out, Pretty{level});
    for (const auto& text : list) compact_json::append_json_string(a.item(), text);
}

template <typename T>
void value(std::string& out, int level, const std::map<std::string, T>& map) {
    JsonObjectWriter o(out, Pretty{level});
    // Each key goes through text_key and each value is written one level deeper, in the map's key
    // order.
    for (const auto& [k, v] : map) value(o.text_key(k), level + 1, v);
}

template <typename T>
void member(JsonObjectWriter& o, const char* name, const std::optional<T>& v) {
    // An unset optional writes neither the key nor a value. The level comes from the nested level
    // the writer reports.
    if (v) value(o.key(name), o.nested().level, *v);
}

}  // namespace

std::string serialize_argb_persistent_config(const ArgbPersistentConfig& c) {
    std::string out;
    out.reserve(4096);
    {
        // The braces end the writer's lifetime before out is returned, so anything it appends when
        // destroyed is part of the text.
        JsonObjectWriter o(out, Pretty{0});
        member(o, "sync_all", c.sync_all);
        member(o, "global_mode", c.global_mode);
        member(o, "global_color", c.global_color);
        member(o, "global_brightness", c.global_brightness);
        member(o, "global_speed", c.global_speed);
        member(o, "channel_order", c.channel_order);
        member(o, "r_gain", c.r_gain);
        member(o, "g_gain", c.g_gain);
        member(o, "b_gain", c.b_gain);
        member(o, "device_calibrations", c.device_calibrations);
        member(o, "zone_calibrations", c.zone_calibrations);
        member(o, "device_colors", c.device_colors);
        member(o, "device_modes", c.device_modes);
        member(o, "device_brightness", c.device_brightness);
        member(o, "device_speeds", c.device_speeds);
        member(o, "zone_colors", c.zone_colors);
        member(o, "zone_modes", c.zone_modes);
        member(o, "zone_brightness", c.zone_brightness);
        member(o, "ram_led_colors", c.ram_led_colors);
        member(o, kDeviceIdentitiesMember, c.device_identities);
    }
    return out;
}

ArgbConfigPlaces process_config_places() {
    ArgbConfigPlaces places;
    if (auto dir = platform::program_dir()) places.program_dir = fs::path(*dir);
    // APPDATA is kept only when it is valid UTF-8. Otherwise it stays unset, and the appdata path
    // falls back to the bare relative name.
    if (auto appdata = platform::app_data_dir(); appdata && compact_json::is_valid_utf8(*appdata)) places.appdata = *appdata;
    return places;
}

ArgbConfigPaths argb_config_paths(const ArgbConfigPlaces& places) {
    // Both paths start as the bare relative name. Each one is replaced only when its place is
    // known and not empty.
    ArgbConfigPaths paths{kArgbConfigName, kArgbConfigName};
    if (places.program_dir && !places.program_dir->empty()) paths.program = *places.program_dir / kArgbConfigName;
    if (places.appdata && !places.appdata->empty()) {
        const fs::path folder = fs::path(*places.appdata) / "Brimsen";
        std::error_code ec;
        // The folder is created where it resolves, and errors go into ec and are dropped. The path
        // that is returned is still unresolved, and callers resolve it before use.
        fs::create_directories(resolve_config_path(places, folder), ec);
        paths.appdata = folder / kArgbConfigName;
    }
    return paths;
}

fs::path resolve_config_path(const ArgbConfigPlaces& places, const fs::path& path) {
    // With current_dir "/tmp/t", "argb_config.json" becomes "/tmp/t/argb_config.json". Absolute
    // paths, and any path when current_dir is empty, are returned unchanged, so the process's own
    // current directory applies.
    if (path.is_relative() && !places.current_dir.empty()) return places.current_dir / path;
    return path;
}

}  // namespace halvex::argb
