#pragma once
// The lighting configuration file, argb_config.json: its nineteen members, where it lives,
// and its pretty text.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "argb_records/argb_state_records.hpp"
#include "argb/color_calibration.hpp"
#include "argb/lighting_settings_rule.hpp"

namespace halvex::argb {

// What identified a saved device that a server described, and its place in the saved list.
struct SavedDeviceIdentity {
    std::uint32_t position = 0;
    argb_records::ServerDeviceIdentity identity;
};

// Every member may be absent in a file that is read; the writer fills all nineteen, and after
// them, when a server described any of the devices, `device_identities`, which a reader that
// knows only the nineteen passes over.
struct ArgbPersistentConfig {
    std::optional<bool> sync_all;
    std::optional<std::string> global_mode;
    std::optional<std::string> global_color;
    std::optional<float> global_brightness;
    std::optional<std::uint32_t> global_speed;
    std::optional<std::string> channel_order;
    std::optional<float> r_gain;
    std::optional<float> g_gain;
    std::optional<float> b_gain;
    std::optional<std::map<std::string, DeviceCalibration>> device_calibrations;
    std::optional<std::map<std::string, DeviceCalibration>> zone_calibrations;
    std::optional<std::map<std::string, std::string>> device_colors;
    std::optional<std::map<std::string, std::string>> device_modes;
    std::optional<std::map<std::string, float>> device_brightness;
    std::optional<std::map<std::string, std::uint32_t>> device_speeds;
    std::optional<std::map<std::string, std::string>> zone_colors;
    std::optional<std::map<std::string, std::string>> zone_modes;
    std::optional<std::map<std::string, float>> zone_brightness;
    std::optional<std::map<std::string, std::vector<std::string>>> ram_led_colors;
    // Device id to what identified that device: the settings saved under an id belong to the
    // device so identified, wherever the server lists it when they are read back. Ids without
    // an entry (devices the program made up, files written before) are taken by id.
    std::optional<std::map<std::string, SavedDeviceIdentity>> device_identities;
};

inline constexpr const char* kArgbConfigName = "argb_config.json";
inline constexpr const char* kDeviceIdentitiesMember = "device_identities";
// The largest file the reader takes, and so the largest the writer writes. The caps on what
// the state holds (argb_records/led_limits.hpp) keep a saved state well below it.
inline constexpr std::size_t kMaxArgbConfigBytes = 4u << 20;


// The five key forms.
std::string device_key(const argb_records::ArgbDevice& device);
std::string zone_index_key(const argb_records::ArgbDevice& device, const argb_records::ArgbZone& zone);
std::string zone_name_key(const argb_records::ArgbDevice& device, const argb_records::ArgbZone& zone);
// The zone keys under the id a device's settings were saved with.
std::string zone_index_key(const std::string& device_id, const argb_records::ArgbZone& zone);
std::string zone_name_key(const std::string& device_id, const argb_records::ArgbZone& zone);
std::string mobo_index_key(const argb_records::ArgbZone& zone);
std::string mobo_name_key(const argb_records::ArgbZone& zone);

// The configuration a state is saved as.
ArgbPersistentConfig build_persistent_config(const argb_records::ArgbState& state);

// The pretty text: two-space indent, no final newline, shortest 32-bit floats (a non-finite one
// as the setters would hold it: infinity 1.0, minus infinity and NaN 0.0, so that the text
// always reads back); members in their fixed order, map entries in key order.
std::string serialize_argb_persistent_config(const ArgbPersistentConfig& config);

// Where the configuration is read and written. Tests give their own folders.
struct ArgbConfigPlaces {
    std::optional<std::filesystem::path> program_dir;  // nothing: the program's folder is unknown
    std::optional<std::string> appdata;                // nothing: APPDATA is not usable
    std::filesystem::path current_dir;                 // where relative names point; empty: the process's
};

// The program's folder, and APPDATA as this platform maps it.
ArgbConfigPlaces process_config_places();

struct ArgbConfigPaths {
    std::filesystem::path program;  // <program folder>/argb_config.json, else the relative name
    std::filesystem::path appdata;  // <APPDATA>/Brimsen/argb_config.json, else the relative name
};

// The two paths; creates <APPDATA>/Brimsen when APPDATA is usable (failures ignored).
ArgbConfigPaths argb_config_paths(const ArgbConfigPlaces& places);

// A path as the file system sees it: relative names inside places.current_dir.
std::filesystem::path resolve_config_path(const ArgbConfigPlaces& places, const std::filesystem::path& path);

}  // namespace halvex::argb
