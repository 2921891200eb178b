/*
 * Turns the sidecar's JSON sensor tree into the snapshot the telemetry uses. Processor readings
 * come from a flat list of entries, built by one preorder walk in which a node inherits "in CPU"
 * from any ancestor. Selectors A to E each pick their values from that list by name priorities and
 * value ranges. The graphics card and drive health come from walking the raw tree again (F, G).
 * Entry names are lowercased once, so the case-sensitive matching in A to E compares against
 * lowercase literals, while sensor types are compared ignoring case.
 */
#include "telemetry/sensor_tree_walk.hpp"
#include "platform/ascii_case.hpp"

#include <algorithm>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <utility>

namespace halvex::telemetry {
namespace {

using nlohmann::json;

// Case-sensitive, which is why it is used on names that are already lowercased.
bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

using platform::ascii_icontains;

bool icontains_any(std::string_view s, std::initializer_list<std::string_view> parts) {
    for (auto p : parts)
        if (ascii_icontains(s, p)) return true;
    return false;
}

bool holds_any(std::string_view s, std::initializer_list<std::string_view> parts) {
    for (auto p : parts)
        if (contains(s, p)) return true;
    return false;
}

// "is": the whole name, or the name trimmed of white space, equals the text.
bool name_is(std::string_view name, std::string_view text) { return name == text || platform::trim_ascii(name) == text; }

using platform::ascii_iequals;

// A key's text; a missing key or one of another JSON type reads as the empty text.
std::string_view text_of(const json& node, const char* key) {
    // The view points into the JSON node's own string, so it is valid only while that tree lives.
    if (!node.is_object()) return {};
    auto it = node.find(key);
    if (it == node.end() || !it->is_string()) return {};
    return it->get_ref<const std::string&>();
}

bool has_key(const json& node, const char* key) { return node.is_object() && node.contains(key); }

const json* children_of(const json& node) {
    if (!node.is_object()) return nullptr;
    auto it = node.find("Children");
    // An empty Children array is treated like a missing one.
    if (it == node.end() || !it->is_array() || it->empty()) return nullptr;
    return &*it;
}

// Depth-first, each node before its children, children in array order, on an explicit
// stack. `visit(node, parent_state)` answers the state to pass to the node's children, or
// nothing to pass over them.
template <typename State, typename Visit>
void walk_preorder(const json& root, State root_parent_state, Visit&& visit) {
    // An explicit stack, so a deeply nested tree does not deepen the call stack.
    std::vector<std::pair<const json*, State>> stack;
    stack.emplace_back(&root, root_parent_state);
    while (!stack.empty()) {
        auto [node, parent_state] = stack.back();
        stack.pop_back();
        std::optional<State> state = visit(*node, parent_state);
        if (!state) continue;
        if (const json* kids = children_of(*node)) {
            // Children are pushed in reverse so the first child is popped first. For [a, b, c] the
            // push order is c, b, a, and a is visited next. A nullopt from visit skips only that
            // node's subtree; its siblings are still visited.
            for (auto it = kids->rbegin(); it != kids->rend(); ++it) stack.emplace_back(&*it, *state);
        }
    }
}

// Rounded to the nearest whole number (halves away from zero), negative values giving 0
// and values beyond the type's range giving its largest value.
template <typename U>
U to_whole(float v) {
    double r = std::round(static_cast<double>(v));
    // The negated test also maps NaN to 0. For example, 2.5 gives 3, -1 gives 0, and 5e9 as a u32
    // gives 4294967295.
    if (!(r > 0.0)) return 0;
    if (r >= static_cast<double>(std::numeric_limits<U>::max())) return std::numeric_limits<U>::max();
    return static_cast<U>(r);
}

float round_to_tenth(float v) { return std::round(v * 10.0f) / 10.0f; }

std::optional<float> read_value(const json& node) { return parse_sensor_value(text_of(node, "Value")); }

// A. Processor temperature.
void select_cpu_temp(const std::vector<SensorTreeEntry>& entries, SidecarHttpSnapshot& out) {
    // Only a strictly higher priority replaces the value, so within one priority the first entry
    // in tree order wins, and priority-0 entries are never taken. A "core average" at 50 followed
    // by a "cpu package" at 55 gives 55.
    int best = 0;
    for (const auto& e : entries) {
        if (!ascii_iequals(e.sensor_type, "temperature") || !(e.value > 0.0f && e.value < 125.0f)) continue;
        int priority = 0;
        if (holds_any(e.name, {"cpu package", "tctl"})) priority = 4;
        else if (name_is(e.name, "cpu")) priority = 3;
        else if (contains(e.name, "core average")) priority = 2;
        else if (e.in_cpu && contains(e.name, "temperature")) priority = 1;
        if (priority > best) {
            best = priority;
            out.cpu_temp = e.value;
        }
    }
}

// B. Processor fan and pump.
void select_fans(const std::vector<SensorTreeEntry>& entries, SidecarHttpSnapshot& out) {
    int best = 0;
    for (const auto& e : entries) {
        if (!ascii_iequals(e.sensor_type, "fan")) continue;
        bool pump = holds_any(e.name, {"opt", "optional", "pump", "aio", "water"});
        // The pump test comes first, so a name matching both lists counts as a pump. The first
        // pump reading above 0 is kept.
        if (pump) {
            if (!out.aio_pump_rpm && e.value > 0.0f) out.aio_pump_rpm = e.value;
            continue;
        }
        if (holds_any(e.name, {"sys", "chassis", "gpu"})) continue;
        int priority = 0;
        if (e.name == "cpu fan" || e.name == "cpu_fan") priority = 4;
        else if (contains(e.name, "cpu fan")) priority = 3;
        else if (name_is(e.name, "cpu")) priority = 2;
        else if (e.value > 0.0f) priority = 1;
        if (priority > best) {
            best = priority;
            out.cpu_fan_rpm = e.value;
        }
    }
}

// C. Per-core temperatures by the number after "core #".
void select_core_temps(const std::vector<SensorTreeEntry>& entries, SidecarHttpSnapshot& out) {
    constexpr std::string_view marker = "core #";
    for (const auto& e : entries) {
        if (!ascii_iequals(e.sensor_type, "temperature") || !(e.value > 0.0f && e.value < 125.0f)) continue;
        if (!(e.in_cpu || holds_any(e.name, {"cpu", "core"}))) continue;
        auto at = e.name.find(marker);
        if (at == std::string::npos) continue;
        std::string_view rest = std::string_view(e.name).substr(at + marker.size());
        auto next = rest.find(marker);
        // A name holding a second "core #" is cut there, so only the first number is read.
        if (next != std::string_view::npos) rest = rest.substr(0, next);
        std::size_t digits = 0;
        while (digits < rest.size() && platform::is_ascii_digit(rest[digits])) ++digits;
        if (digits == 0) continue;
        std::uint64_t n = 0;
        auto [p, ec] = std::from_chars(rest.data(), rest.data() + digits, n);
        if (ec != std::errc()) continue;  // more digits than a core number can have
        // When the name contains "core #0" the numbering is kept, otherwise it is shifted down by
        // one. So "core #1" gives key 0 and "core #3" gives key 2 when no "#0" appears, and n == 0
        // stays 0 without underflow. A later entry with the same key overwrites.
        std::uint64_t key = n == 0 ? 0 : (contains(e.name, "core #0") ? n : n - 1);
        out.core_temps[key] = e.value;
    }
}

// D. Package power.
void select_cpu_power(const std::vector<SensorTreeEntry>& entries, SidecarHttpSnapshot& out) {
    float sum = 0.0f;
    unsigned count = 0;
    for (const auto& e : entries) {
        if (!ascii_iequals(e.sensor_type, "power") || !(e.value > 0.0f && e.value < 1000.0f)) continue;
        if (contains(e.name, "gpu")) continue;
        if (!(e.in_cpu || holds_any(e.name, {"cpu", "package", "ppt", "ia cores", "rapl", "processor"}))) continue;
        bool package = holds_any(e.name, {"package", "cpu package", "cpu total", "total cpu", "ppt", "processor power"}) ||
                       e.name == "cpu";
        if (package) {
            // The first package entry sets the power, and any later one naming "package" replaces
            // it, so the last such entry wins.
            if (!out.cpu_power) out.cpu_power = e.value;
            else if (contains(e.name, "package")) out.cpu_power = e.value;
        } else if (holds_any(e.name, {"core #", "(smu)"})) {
            sum += e.value;
            ++count;
        } else if (!out.cpu_power && holds_any(e.name, {"cpu", "core", "ia cores"})) {
            out.cpu_power = e.value;
        }
    }
    // The fallback applies only when no package or generic entry set a value. Per-core powers of
    // 10.0 + 10.0 = 20.0 give 20.0 × 1.18 = 23.6 W.
    if (!out.cpu_power && count > 0 && sum > 0.0f) out.cpu_power = round_to_tenth(sum * 1.18f);
}

// E. Core voltage.
void select_cpu_voltage(const std::vector<SensorTreeEntry>& entries, SidecarHttpSnapshot& out) {
    for (const auto& e : entries) {
        if (!ascii_iequals(e.sensor_type, "voltage") || !(e.value >= 0.4f && e.value <= 2.5f)) continue;
        if (!(e.in_cpu || holds_any(e.name, {"cpu", "core", "vcore", "svi2", "vid"}))) continue;
        // These exact names end the search at once. Otherwise the first vid, vcore or cpu entry in
        // range is kept.
        if (holds_any(e.name, {"svi2 tfn", "core (svi2"}) || e.name == "core" || e.name == "cpu core") {
            out.cpu_voltage = e.value;
            return;
        }
        if ((holds_any(e.name, {"vid", "vcore"}) || contains(e.name, "cpu")) && !out.cpu_voltage)
            out.cpu_voltage = e.value;
    }
}

// F. The graphics card: the first graphics node and the sensors below it.
void select_gpu(const json& root, SidecarHttpSnapshot& out) {
    const json* gpu_node = nullptr;
    walk_preorder<bool>(root, false, [&](const json& node, bool) -> std::optional<bool> {
        // Once a node is found, every later node answers nullopt, so the walk stops descending.
        // The root itself can be the match.
        if (gpu_node) return std::nullopt;
        if (ascii_icontains(text_of(node, "HardwareId"), "/gpu") ||
            icontains_any(text_of(node, "ImageURL"), {"nvidia", "ati", "amd"})) {
            gpu_node = &node;
            return std::nullopt;
        }
        return true;
    });
    if (!gpu_node) return;

    SidecarGpuReading gpu;
    // Without a string Text, the reading keeps its default name "Graphics Processor".
    if (gpu_node->is_object()) {
        auto it = gpu_node->find("Text");
        if (it != gpu_node->end() && it->is_string()) gpu.name = it->get<std::string>();
    }
    walk_preorder<bool>(*gpu_node, false, [&](const json& node, bool) -> std::optional<bool> {
        auto value = read_value(node);
        if (!value) return true;
        float v = *value;
        std::string type = platform::ascii_lower(text_of(node, "Type"));
        std::string name = platform::ascii_lower(text_of(node, "Text"));
        // Each field is filled only while it is still 0, so the first matching sensor in tree
        // order wins. A reading that rounds to 0 leaves the field open for a later sensor.
        if (type == "temperature") {
            if (gpu.temp == 0 && (contains(name, "core") || name == "gpu" || contains(name, "hot spot")))
                gpu.temp = to_whole<std::uint32_t>(v);
        } else if (type == "load") {
            if (gpu.load == 0 && (contains(name, "core") || name == "gpu")) gpu.load = to_whole<std::uint32_t>(v);
        } else if (type == "clock") {
            bool core = holds_any(name, {"core", "graphics"});
            if (core && gpu.clock_core_mhz == 0) gpu.clock_core_mhz = to_whole<std::uint32_t>(v);
            else if (contains(name, "memory") && gpu.clock_memory_mhz == 0)
                gpu.clock_memory_mhz = to_whole<std::uint32_t>(v);
        } else if (type == "power") {
            if (gpu.power_w == 0.0f && holds_any(name, {"package", "power", "total"})) gpu.power_w = v;
        } else if (type == "control") {
            if (gpu.fan_percent == 0 && contains(name, "fan")) gpu.fan_percent = to_whole<std::uint32_t>(v);
        } else if (type == "fan") {
            if (gpu.fan_rpm == 0 && holds_any(name, {"gpu", "fan"})) gpu.fan_rpm = to_whole<std::uint32_t>(v);
        } else if (type == "data" || type == "smalldata") {
            // "used" names that mention d3d are passed over for the used field.
            if (gpu.memory_used == 0 && contains(name, "used") && !contains(name, "d3d"))
                gpu.memory_used = to_whole<std::uint64_t>(v);
            else if (gpu.memory_total == 0 && contains(name, "total"))
                gpu.memory_total = to_whole<std::uint64_t>(v);
        }
        return true;
    });
    out.gpu = std::move(gpu);
}

bool is_drive(const json& node) {
    if (!has_key(node, "HardwareId")) return false;
    std::string_view hw = text_of(node, "HardwareId");
    if (icontains_any(hw, {"/nvme/", "/ssd/", "/hdd/", "/storage/", "/disk/"})) return true;
    // Any node with a HardwareId key that is not on the exclusion list counts as a drive,
    // including one whose HardwareId is not a string, since that reads as empty text.
    return !icontains_any(hw, {"/cpu", "/gpu", "/ram", "/mainboard", "/motherboard", "/lpc/"});
}

// G. Drive health, keyed by drive name and by hardware path.
void select_storage_health(const json& root, SidecarHttpSnapshot& out) {
    walk_preorder<bool>(root, false, [&](const json& drive, bool) -> std::optional<bool> {
        // Drives also answer true, so nodes nested under a drive are examined as drives in their
        // own right.
        if (!is_drive(drive)) return true;
        std::optional<std::uint32_t> health, used;
        walk_preorder<bool>(drive, false, [&](const json& node, bool) -> std::optional<bool> {
            std::string_view name = text_of(node, "Text");
            // A threshold node and everything below it are skipped, so limits are not taken for
            // readings.
            if (ascii_icontains(name, "threshold")) return std::nullopt;
            const bool level = ascii_iequals(text_of(node, "Type"), "level");
            if (!(level || icontains_any(name, {"life", "percentage used", "health"}))) return true;
            auto value = read_value(node);
            if (!value) return true;
            float v = *value;
            if (ascii_iequals(name, "life") || icontains_any(name, {"remaining", "health"})) {
                // An exact "life" name, or a name containing "remaining" or "health", in (0, 100]
                // sets health directly. The first such value wins.
                if (!health && v > 0.0f && v <= 100.0f) health = to_whole<std::uint32_t>(v);
            } else if (level && ascii_icontains(name, "percentage used")) {
                if (!used && v >= 0.0f && v <= 100.0f) used = to_whole<std::uint32_t>(v);
            }
            return true;
        });
        std::optional<std::uint32_t> result = health;
        // A "percentage used" level converts to remaining health: 7 used gives 93, and 100 or more
        // gives 0.
        if (!result && used) result = *used >= 100 ? 0u : 100u - *used;
        if (result) {
            // The same value is stored under the trimmed, lowercased drive name and under the
            // lowercased hardware path. A drive with an empty name is stored under the empty key.
            out.storage_health[platform::ascii_lower(platform::trim_ascii(text_of(drive, "Text")))] = *result;
            std::string hw = platform::ascii_lower(text_of(drive, "HardwareId"));
            if (!hw.empty()) out.storage_health[hw] = *result;
        }
        return true;
    });
}

}  // namespace

std::optional<float> parse_sensor_value(std::string_view text) {
    text = platform::trim_ascii(text);
    if (text.empty() || text == "-") return std::nullopt;
    // Only the first word is read, so the unit is dropped: "45.0 °C" reads 45.0. A decimal comma
    // becomes a point, so "1,25 V" reads 1.25.
    const std::size_t word_end = std::min(text.find_first_of(platform::kAsciiWhiteSpace), text.size());
    std::string word(text.substr(0, word_end));
    for (auto& c : word)
        if (c == ',') c = '.';
    std::size_t run = 0;
    while (run < word.size() && (platform::is_ascii_digit(word[run]) || word[run] == '-' || word[run] == '.')) ++run;
    std::string_view number = std::string_view(word).substr(0, run);

    std::string_view rest = number;
    if (!rest.empty() && rest.front() == '-') rest.remove_prefix(1);
    int points = 0, digits = 0;
    for (char c : rest) {
        if (c == '.') ++points;
        else if (c == '-') return std::nullopt;
        else ++digits;
    }
    // A valid number has an optional leading minus, at least one digit and at most one point.
    // "12-3" and "1.2.3" give nothing.
    if (digits == 0 || points > 1) return std::nullopt;
    float value = 0.0f;
    auto [p, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // A number too large for a float becomes an infinity with its sign; the callers' range
        // checks then pass over it.
        return number.front() == '-' ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    }
    if (ec != std::errc() || p != number.data() + number.size()) return std::nullopt;
    return value;
}

std::vector<SensorTreeEntry> flatten_sensor_tree(const json& root) {
    std::vector<SensorTreeEntry> entries;
    // Once a node is in the CPU, its whole subtree is. A node joins by a HardwareId or ImageURL
    // containing "cpu", or by a HardwareId key together with a processor-like Text.
    walk_preorder<bool>(root, false, [&](const json& node, bool parent_in_cpu) -> std::optional<bool> {
        bool in_cpu = parent_in_cpu;
        if (!in_cpu) {
            if (ascii_icontains(text_of(node, "HardwareId"), "cpu")) in_cpu = true;
            else if (ascii_icontains(text_of(node, "ImageURL"), "cpu")) in_cpu = true;
            else if (has_key(node, "HardwareId") &&
                     icontains_any(text_of(node, "Text"), {"cpu", "ryzen", "intel", "processor"}))
                in_cpu = true;
        }
        std::string_view type = text_of(node, "Type");
        if (!type.empty()) {
            // Only nodes with a non-empty Type and a parseable Value become entries. The name is
            // lowercased here; the type keeps its case.
            if (auto value = read_value(node))
                entries.push_back(SensorTreeEntry{platform::ascii_lower(text_of(node, "Text")), std::string(type), *value, in_cpu});
        }
        // Always answers a state, so the whole tree is walked.
        return in_cpu;
    });
    return entries;
}

SidecarHttpSnapshot read_sensor_tree(const json& root) {
    SidecarHttpSnapshot out;
    auto entries = flatten_sensor_tree(root);
    // Each selector writes only its own fields, so their order does not change the result.
    select_cpu_temp(entries, out);
    select_fans(entries, out);
    select_core_temps(entries, out);
    select_cpu_power(entries, out);
    select_cpu_voltage(entries, out);
    select_gpu(root, out);
    select_storage_health(root, out);
    // Set for every tree that reaches this point, even one that yields no readings.
    out.connected = true;
    return out;
}

}  // namespace halvex::telemetry
