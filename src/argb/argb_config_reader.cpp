#include "argb/argb_config_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <limits>
#include <set>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "argb_records/device_identity.hpp"
#include "argb_records/led_limits.hpp"
#include "platform/file_set_aside.hpp"
#include "platform/json_nesting.hpp"
#include "platform/unique_fd.hpp"

namespace halvex::argb {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr std::size_t kMaxDepth = 256;

constexpr std::array<const char*, 19> kMembers = {
    "sync_all",          "global_mode",    "global_color",      "global_brightness",   "global_speed",
    "channel_order",     "r_gain",         "g_gain",            "b_gain",              "device_calibrations",
    "zone_calibrations", "device_colors",  "device_modes",      "device_brightness",   "device_speeds",
    "zone_colors",       "zone_modes",     "zone_brightness",   "ram_led_colors"};

// The position of a member name, or -1.
int argb_config_field_index(std::string_view name) {
    for (std::size_t i = 0; i < kMembers.size(); ++i)
        if (name == kMembers[i]) return static_cast<int>(i);
    return -1;
}

bool is_calibration_map(std::string_view member) {
    return member == "device_calibrations" || member == "zone_calibrations";
}
bool is_calibration_member(std::string_view key) {
    return key == "channel_order" || key == "r_gain" || key == "g_gain" || key == "b_gain";
}

// Builds the document like the library's own builder, and also refuses what the format
// forbids there: nesting deeper than 256, a known member given twice at the top, and a
// calibration member given twice inside a calibration entry.
class StrictBuilder : public nlohmann::json_sax<json> {
public:
    json root;

    bool null() override { return put(json(nullptr)); }
    bool boolean(bool v) override { return put(json(v)); }
    bool number_integer(number_integer_t v) override { return put(json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(json(v)); }
    bool string(string_t& v) override { return put(json(std::move(v))); }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(json::object()); }
    bool start_array(std::size_t) override { return open(json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& k) override {
        Frame& f = frames_.back();
        const bool checked = (f.depth == 1 && argb_config_field_index(k) >= 0) ||
                             (f.depth == 3 && is_calibration_map(f.member) && is_calibration_member(k));
        if (checked && !f.seen.insert(k).second) return false;
        f.key = k;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    struct Frame {
        json* value;
        std::size_t depth;
        std::string member;  // the top-level member this container belongs to
        std::string key;     // the key of the next value (objects)
        std::size_t count = 0;  // values so far (arrays)
        std::set<std::string> seen;
    };

    // Where the next value goes, and the top-level member it belongs to.
    json* slot(std::string& member) {
        if (frames_.empty()) return &root;
        Frame& f = frames_.back();
        if (f.value->is_object()) {
            member = f.depth == 1 ? f.key : f.member;
            return &(*f.value)[f.key];
        }
        member = f.depth == 1 ? (f.count < kMembers.size() ? kMembers[f.count] : "") : f.member;
        ++f.count;
        f.value->push_back(json());
        return &f.value->back();
    }
    bool put(json v) {
        std::string member;
        *slot(member) = std::move(v);
        return true;
    }
    bool open(json container) {
        if (frames_.size() >= kMaxDepth) return false;
        std::string member;
        json* at = slot(member);
        *at = std::move(container);
        frames_.push_back(Frame{at, frames_.size() + 1, member, {}, 0, {}});
        return true;
    }
    bool close() {
        frames_.pop_back();
        return true;
    }

    std::vector<Frame> frames_;
};

struct Invalid {};

// Every float of the file is a brightness or a gain, which the setters hold to 0..1. A number
// beyond the 32-bit range (1e39; the JSON reader itself refuses one beyond a double) would
// become an infinity that the writer cannot write back, so it is held where the setter would
// put it; numbers in range are taken as they stand.
float as_f32(const json& v) {
    if (!v.is_number()) throw Invalid{};
    const double d = v.get<double>();
    if (std::isnan(d)) throw Invalid{};
    // Halfway past the largest float: from here on the nearest float is an infinity. Below it
    // a number rounds to the largest float ("3.4028235e38", as the writer writes it).
    constexpr double kOverflow = 0x1.ffffffp+127;
    if (d >= kOverflow) return 1.0f;
    if (d <= -kOverflow) return 0.0f;
    return static_cast<float>(d);
}

std::uint32_t as_u32(const json& v) {
    if (!v.is_number_unsigned()) {
        if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint32_t>(v.get<std::int64_t>());
        throw Invalid{};
    }
    const auto n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<std::uint32_t>::max()) throw Invalid{};
    return static_cast<std::uint32_t>(n);
}

// A colour, mode or wire order: no longer than a command may set one
// (argb_records/led_limits.hpp), so that what is read always writes back within the limit.
template <std::size_t MaxBytes>
std::string as_bounded_text(const json& v) {
    if (!v.is_string() || v.get_ref<const std::string&>().size() > MaxBytes) throw Invalid{};
    return v.get<std::string>();
}
constexpr auto as_color = as_bounded_text<argb_records::MAX_COLOR_TEXT_BYTES>;
constexpr auto as_mode = as_bounded_text<argb_records::MAX_MODE_TEXT_BYTES>;
constexpr auto as_order = as_bounded_text<argb_records::MAX_CHANNEL_ORDER_BYTES>;

bool as_bool(const json& v) {
    if (!v.is_boolean()) throw Invalid{};
    return v.get<bool>();
}

DeviceCalibration as_calibration(const json& v) {
    if (v.is_array()) {
        if (v.size() != 4) throw Invalid{};
        return {as_order(v[0]), as_f32(v[1]), as_f32(v[2]), as_f32(v[3])};
    }
    if (!v.is_object()) throw Invalid{};
    for (const char* m : {"channel_order", "r_gain", "g_gain", "b_gain"})
        if (!v.contains(m)) throw Invalid{};
    return {as_order(v["channel_order"]), as_f32(v["r_gain"]), as_f32(v["g_gain"]), as_f32(v["b_gain"])};
}

std::vector<std::string> as_color_list(const json& v) {
    if (!v.is_array()) throw Invalid{};
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const auto& e : v) out.push_back(as_color(e));
    return out;
}

template <typename T, typename F>
void take(const json& v, std::optional<T>& into, F convert) {
    if (!v.is_null()) into = convert(v);
}

template <typename T, typename F>
void take_map(const json& v, std::optional<std::map<std::string, T>>& into, F convert) {
    if (v.is_null()) return;
    if (!v.is_object()) throw Invalid{};
    std::map<std::string, T> map;
    for (auto it = v.begin(); it != v.end(); ++it) map[it.key()] = convert(it.value());
    into = std::move(map);
}

void take_member(int index, const json& v, ArgbPersistentConfig& c) {
    switch (index) {
        case 0: take(v, c.sync_all, as_bool); break;
        case 1: take(v, c.global_mode, as_mode); break;
        case 2: take(v, c.global_color, as_color); break;
        case 3: take(v, c.global_brightness, as_f32); break;
        case 4: take(v, c.global_speed, as_u32); break;
        case 5: take(v, c.channel_order, as_order); break;
        case 6: take(v, c.r_gain, as_f32); break;
        case 7: take(v, c.g_gain, as_f32); break;
        case 8: take(v, c.b_gain, as_f32); break;
        case 9: take_map(v, c.device_calibrations, as_calibration); break;
        case 10: take_map(v, c.zone_calibrations, as_calibration); break;
        case 11: take_map(v, c.device_colors, as_color); break;
        case 12: take_map(v, c.device_modes, as_mode); break;
        case 13: take_map(v, c.device_brightness, as_f32); break;
        case 14: take_map(v, c.device_speeds, as_u32); break;
        case 15: take_map(v, c.zone_colors, as_color); break;
        case 16: take_map(v, c.zone_modes, as_mode); break;
        case 17: take_map(v, c.zone_brightness, as_f32); break;
        case 18: take_map(v, c.ram_led_colors, as_color_list); break;
        default: break;
    }
}

template <typename T>
const T* find(const std::optional<std::map<std::string, T>>& map, const std::string& key) {
    if (!map) return nullptr;
    auto it = map->find(key);
    return it == map->end() ? nullptr : &it->second;
}
template <typename T>
const T* find(const std::optional<std::map<std::string, T>>& map, const std::optional<std::string>& key) {
    return key ? find(map, *key) : nullptr;
}

std::string as_identity_text(const json& v) {
    if (!v.is_string() || v.get_ref<const std::string&>().size() > argb_records::MAX_IDENTITY_TEXT_BYTES) throw Invalid{};
    return v.get<std::string>();
}

SavedDeviceIdentity as_saved_identity(const json& v) {
    if (!v.is_object()) throw Invalid{};
    for (const char* m : {"position", "type", "name", "description", "version", "serial", "location"})
        if (!v.contains(m)) throw Invalid{};
    const json& type = v["type"];
    if (!type.is_number_integer() || type.get<std::int64_t>() < std::numeric_limits<std::int32_t>::min() ||
        type.get<std::int64_t>() > std::numeric_limits<std::int32_t>::max())
        throw Invalid{};
    SavedDeviceIdentity saved;
    saved.position = as_u32(v["position"]);
    saved.identity = {static_cast<std::int32_t>(type.get<std::int64_t>()), as_identity_text(v["name"]),
                      as_identity_text(v["description"]), as_identity_text(v["version"]),
                      as_identity_text(v["serial"]), as_identity_text(v["location"])};
    return saved;
}

// What identified the saved devices. Not one of the nineteen members, so it never makes the
// file unreadable: a member this reader cannot use is left out, and the settings are then
// taken by id.
void take_device_identities(const json& root, ArgbPersistentConfig& c) {
    if (!root.is_object() || !root.contains(kDeviceIdentitiesMember)) return;
    try {
        take_map(root[kDeviceIdentitiesMember], c.device_identities, as_saved_identity);
    } catch (const Invalid&) {
        c.device_identities.reset();
    } catch (const json::exception&) {
        c.device_identities.reset();
    }
}

// The id under which each device of the state finds its saved settings, or nothing when it
// takes none (argb_records::match_devices): the saved devices that the file says a server
// described, in their saved order, and the ids it says nothing of, each standing for itself.
std::vector<std::optional<std::string>> saved_ids(const ArgbPersistentConfig& c, const argb_records::ArgbState& state) {
    std::vector<argb_records::DeviceMark> saved;
    if (c.device_identities) {
        std::vector<std::pair<std::string, const SavedDeviceIdentity*>> listed;
        for (const auto& [id, entry] : *c.device_identities) listed.emplace_back(id, &entry);
        std::stable_sort(listed.begin(), listed.end(),
                         [](const auto& a, const auto& b) { return a.second->position < b.second->position; });
        for (const auto& [id, entry] : listed) saved.push_back({id, entry->identity});
    }
    for (const auto& d : state.devices)
        if (!c.device_identities || !c.device_identities->count(d.id)) saved.push_back({d.id, std::nullopt});
    const auto match = argb_records::match_devices(saved, argb_records::device_marks(state.devices));
    std::vector<std::optional<std::string>> ids(match.size());
    for (std::size_t i = 0; i < match.size(); ++i)
        if (match[i]) ids[i] = saved[*match[i]].id;
    return ids;
}

}  // namespace

std::optional<ArgbPersistentConfig> parse_argb_persistent_config(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;  // a byte-order mark is not JSON
    if (platform::json_text_holds_nul(text)) return std::nullopt;  // the JSON reader would stop there
    StrictBuilder builder;
    bool ok = false;
    try {
        ok = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, true, false);
    } catch (...) {
        return std::nullopt;
    }
    if (!ok) return std::nullopt;
    const json& root = builder.root;
    ArgbPersistentConfig config;
    try {
        if (root.is_object()) {
            for (auto it = root.begin(); it != root.end(); ++it) {
                const int index = argb_config_field_index(it.key());
                if (index >= 0) take_member(index, it.value(), config);
            }
        } else if (root.is_array()) {
            if (root.size() != kMembers.size()) return std::nullopt;
            for (std::size_t i = 0; i < kMembers.size(); ++i) take_member(static_cast<int>(i), root[i], config);
        } else {
            return std::nullopt;
        }
    } catch (const Invalid&) {
        return std::nullopt;
    } catch (const json::exception&) {
        return std::nullopt;
    }
    take_device_identities(root, config);
    return config;
}

void apply_argb_persistent_config(const ArgbPersistentConfig& c, argb_records::ArgbState& state) {
    if (c.sync_all) state.sync_all = *c.sync_all;
    if (c.global_mode) state.global_mode = *c.global_mode;
    if (c.global_color) state.global_color = *c.global_color;
    if (c.global_brightness) state.global_brightness = *c.global_brightness;
    if (c.global_speed) state.global_speed = *c.global_speed;
    if (c.channel_order) state.channel_order = *c.channel_order;
    if (c.r_gain) state.r_gain = *c.r_gain;
    if (c.g_gain) state.g_gain = *c.g_gain;
    if (c.b_gain) state.b_gain = *c.b_gain;

    // Each device's settings are looked up under the id it was saved with.
    const std::vector<std::optional<std::string>> ids = saved_ids(c, state);
    for (std::size_t i = 0; i < state.devices.size(); ++i) {
        argb_records::ArgbDevice& d = state.devices[i];
        if (auto cal = find(c.device_calibrations, ids[i])) {
            d.channel_order = cal->channel_order;
            d.r_gain = cal->r_gain;
            d.g_gain = cal->g_gain;
            d.b_gain = cal->b_gain;
        }
    }
    if (c.zone_calibrations) {
        for (std::size_t i = 0; i < state.devices.size(); ++i) {
            for (auto& z : state.devices[i].zones) {
                const DeviceCalibration* cal = nullptr;
                if (ids[i]) cal = find(c.zone_calibrations, zone_index_key(*ids[i], z));
                if (!cal && ids[i]) cal = find(c.zone_calibrations, zone_name_key(*ids[i], z));
                if (!cal) cal = find(c.zone_calibrations, mobo_index_key(z));
                if (!cal) cal = find(c.zone_calibrations, mobo_name_key(z));
                if (cal) {
                    z.channel_order = inherits_channel_order(cal->channel_order) ? "RGB" : cal->channel_order;
                    z.r_gain = cal->r_gain;
                    z.g_gain = cal->g_gain;
                    z.b_gain = cal->b_gain;
                } else if (inherits_channel_order(z.channel_order)) {
                    z.channel_order = "RGB";
                }
            }
        }
    }
    for (std::size_t i = 0; i < state.devices.size(); ++i) {
        argb_records::ArgbDevice& d = state.devices[i];
        const std::optional<std::string>& key = ids[i];
        if (auto v = find(c.device_colors, key)) d.current_color = d.target_color = *v;
        if (auto v = find(c.device_modes, key)) d.mode = *v;
        if (auto v = find(c.device_brightness, key)) d.brightness = *v;
        if (auto v = find(c.device_speeds, key)) d.speed = *v;
    }
    for (std::size_t i = 0; i < state.devices.size(); ++i) {
        if (!ids[i]) continue;
        for (auto& z : state.devices[i].zones) {
            const std::string key = zone_index_key(*ids[i], z);
            if (auto v = find(c.zone_colors, key)) z.current_color = z.target_color = *v;
            if (auto v = find(c.zone_modes, key)) z.mode = *v;
            if (auto v = find(c.zone_brightness, key)) z.brightness = *v;
        }
    }
    for (std::size_t i = 0; i < state.devices.size(); ++i)
        if (const auto* colors = find(c.ram_led_colors, ids[i])) argb_records::set_device_led_colors(state.devices[i], *colors);
}

namespace {

// What reading the chosen file came to.
struct ConfigFileRead {
    std::optional<std::string> text;    // the whole file, when it could be read
    std::string refused;                // why its content cannot be used, when it cannot
    std::optional<platform::FileIdentity> identity;
};

// Reads the file whole through one descriptor, so that a save that replaces it meanwhile is
// either all of what is read or none of it. A file that cannot be opened or read says
// nothing against its content: neither text nor refusal.
ConfigFileRead read_config_file(const fs::path& path) {
    ConfigFileRead r;
    // Non-blocking: a FIFO in the file's place must not hold the caller.
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return r;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return r;
    r.identity = platform::FileIdentity{st.st_dev, st.st_ino};
    std::string text;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return r;
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        if (text.size() > kMaxArgbConfigBytes) {
            r.refused = "it is larger than the " + std::to_string(kMaxArgbConfigBytes) + " bytes read";
            return r;
        }
    }
    r.text = std::move(text);
    return r;
}

}  // namespace

void load_argb_config(argb_records::ArgbState& state, const ArgbConfigPlaces& places, const platform::LineWriter& log) {
    const ArgbConfigPaths paths = argb_config_paths(places);
    std::optional<fs::path> chosen;
    for (const fs::path& candidate : {paths.program, paths.appdata, fs::path(kArgbConfigName)}) {
        std::error_code ec;
        const fs::path real = resolve_config_path(places, candidate);
        // Only a file counts: a folder (or anything else) of that name hands on to the next place.
        if (fs::is_regular_file(real, ec)) {
            chosen = real;
            break;
        }
    }
    if (!chosen) return;
    ConfigFileRead read = read_config_file(*chosen);
    if (read.text) {
        if (auto config = parse_argb_persistent_config(*read.text)) {
            apply_argb_persistent_config(*config, state);
            return;
        }
        read.refused = "it is not a lighting configuration this program can read";
    }
    if (read.refused.empty()) return;  // could not be read at all: its content may be sound
    // The next save would replace it: it is kept aside instead, so that nothing it held is lost.
    auto aside = platform::set_file_aside(*chosen, read.identity);
    if (!log) return;
    if (auto* kept = std::get_if<fs::path>(&aside)) {
        log("[ARGB Config] The saved lighting settings in " + chosen->string() + " cannot be used (" + read.refused +
            "); the file is kept as " + kept->string() + " and the lighting starts without them");
    } else {
        log("[ARGB Config] The saved lighting settings in " + chosen->string() + " cannot be used (" + read.refused +
            ") and could not be kept aside (" + std::get<std::string>(aside) + ")");
    }
}

void load_argb_config(argb_records::ArgbState& state) {
    static const ArgbConfigPlaces places = process_config_places();
    load_argb_config(state, places, platform::write_stderr_line);
}

}  // namespace halvex::argb
