/*
 * Takes the sidecar's output from a non-blocking pipe, splits it into lines and applies each one
 * to the shared snapshot. A line must pass the UTF-8, trimming, nesting, NUL and JSON checks
 * before any field is read. Every reading is then parsed and range-checked with no lock held, and
 * only the assignments run under the snapshot's exclusive lock. The driver flag and the fan list
 * are replaced by every applied line, while the scalar readings, the disks and the per-core clocks
 * keep their earlier values when a line lacks them or gives a rejected value.
 */
#include "sidecar_channel/sidecar_output_reader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "compact_json/compact_json.hpp"
#include "compact_json/json_depth.hpp"

namespace halvex::sidecar_channel {
namespace {

using nlohmann::json;

// Length of the Unicode white-space character at the start (or end) of the text, or 0.
bool is_unicode_space(char32_t cp) {
    // Besides the code points listed here, the range 0x2000 to 0x200A counts as space; any other
    // character ends the trim.
    switch (cp) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
        case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

// Decodes the (valid UTF-8) character that starts at i; answers its code point and length.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
    // Needs valid UTF-8 at i, which apply_sidecar_output_line checks before trimming, so neither
    // the lead byte nor the continuation bytes are bounds-checked.
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return {b0, 1};
    // The lead byte gives the length: 110xxxxx is 2, 1110xxxx is 3, anything else 4. The mask 0x7F
    // >> len keeps its payload bits (0x1F, 0x0F or 0x07), and each continuation byte adds six
    // more. For C3 A9: 0xC3 & 0x1F = 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    std::size_t len = (b0 & 0xE0) == 0xC0 ? 2 : (b0 & 0xF0) == 0xE0 ? 3 : 4;
    char32_t cp = b0 & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return {cp, len};
}

// Strips white space from both ends by whole characters, so a multi-byte space such as the two
// bytes C2 A0 goes as one unit.
std::string_view trim_unicode(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        auto [cp, len] = decode_at(s, begin);
        if (!is_unicode_space(cp)) break;
        begin += len;
    }
    std::size_t end = s.size();
    while (end > begin) {
        // Walks back over continuation bytes (10xxxxxx) to the lead byte of the last character,
        // never past begin. For a text ending in C2 A0, start moves from the A0 to the C2, decodes
        // 0xA0 and cuts both bytes.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        auto [cp, len] = decode_at(s, start);
        (void)len;
        if (!is_unicode_space(cp)) break;
        end = start;
    }
    // Text made only of spaces ends with begin equal to end, giving an empty view, which the
    // caller skips.
    return s.substr(begin, end - begin);
}

// Converting a double outside float's range is undefined behaviour, so values past FLT_MAX become
// plus or minus infinity instead. The strict upper bounds of most accept ranges then reject them,
// while checks with only a lower bound, such as the rpm ones, let them through.
float to_f32(const json& v) {
    const double d = v.get<double>();
    if (d > FLT_MAX) return std::numeric_limits<float>::infinity();
    if (d < -FLT_MAX) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

const json* find_key(const json& obj, const char* key) {
    // Non-object values, such as a bare number inside the fans array, give nullptr for every key,
    // so such entries end up with empty id and name and are skipped.
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

// The first present key of the list decides; its value must be a number in range.
template <typename Accept>
std::optional<float> reading(const json& obj, std::initializer_list<const char*> keys, Accept accept) {
    // Later keys are consulted only when earlier ones are absent:
    // {"cpu_power_w":"x","cpu_power":50} yields no reading, because the string under the first key
    // decides.
    for (const char* key : keys) {
        const json* v = find_key(obj, key);
        if (!v) continue;
        if (!v->is_number()) return std::nullopt;
        const float f = to_f32(*v);
        if (!accept(f)) return std::nullopt;
        return f;
    }
    return std::nullopt;
}

std::optional<std::string> optional_text(const json& obj, const char* key) {
    const json* v = find_key(obj, key);
    if (v && v->is_string()) return v->get<std::string>();
    return std::nullopt;
}

std::vector<SidecarFanReading> parse_fans(const json& line) {
    std::vector<SidecarFanReading> fans;
    const json* arr = find_key(line, "fans");
    if (!arr || !arr->is_array()) return fans;
    for (const json& e : *arr) {
        SidecarFanReading f;
        f.id = optional_text(e, "id").value_or("");
        f.name = optional_text(e, "name").value_or("");
        // An entry with neither a string id nor a string name is dropped; one with either is kept
        // even if the other is empty.
        if (f.id.empty() && f.name.empty()) continue;
        f.raw_name = optional_text(e, "raw_name");
        f.identifier = optional_text(e, "identifier");
        // rpm stays 0 when absent or not a number, while percent stays empty, so a missing percent
        // and a zero one differ.
        if (const json* rpm = find_key(e, "rpm"); rpm && rpm->is_number()) f.rpm = to_f32(*rpm);
        if (const json* pct = find_key(e, "percent"); pct && pct->is_number()) f.percent = to_f32(*pct);
        f.header_port = optional_text(e, "header_port");
        fans.push_back(std::move(f));
    }
    return fans;
}

// Only JSON integers count; 95.5 or "95" give no health reading.
std::optional<std::int32_t> parse_health(const json& disk) {
    const json* v = find_key(disk, "health_pct");
    if (!v) return std::nullopt;
    std::int64_t value;
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        // An unsigned value above the int64 maximum is refused before the cast, which would
        // otherwise turn it negative.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        value = static_cast<std::int64_t>(u);
    } else if (v->is_number_integer()) {
        value = v->get<std::int64_t>();
    } else {
        return std::nullopt;
    }
    // A health outside 0-100 is no health reading (cutting it to 32 bits would wrap it).
    if (value < 0 || value > 100) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::vector<SidecarDiskReading> parse_disks(const json& line) {
    std::vector<SidecarDiskReading> disks;
    const json* arr = find_key(line, "disks");
    if (!arr || !arr->is_array()) return disks;
    for (const json& e : *arr) {
        SidecarDiskReading d;
        d.name = optional_text(e, "name").value_or("");
        // Disks without a string name are dropped.
        if (d.name.empty()) continue;
        d.identifier = optional_text(e, "identifier");
        d.health_pct = parse_health(e);
        if (const json* t = find_key(e, "temp_c"); t && t->is_number()) d.temp_c = to_f32(*t);
        disks.push_back(std::move(d));
    }
    return disks;
}

std::optional<std::vector<float>> parse_core_frequencies(const json& line) {
    const json* arr = find_key(line, "core_frequencies_ghz");
    if (!arr || !arr->is_array()) return std::nullopt;
    std::vector<float> list;
    // Non-numeric entries are dropped without leaving a gap, so [3.5, "x", 4.0] becomes [3.5, 4.0]
    // and the third core's value is then read as the second's.
    for (const json& e : *arr)
        if (e.is_number()) list.push_back(to_f32(e));
    // An array holding no numbers gives no list, so the stored per-core clocks stay as they were.
    if (list.empty()) return std::nullopt;
    return list;
}

bool parse_driver_active(const json& line) {
    for (const char* key : {"driver_loaded", "driver_active"}) {
        const json* v = find_key(line, key);
        // The first key present decides: a non-boolean value counts as false and the second key is
        // not tried. With neither key the flag is false, and the caller stores that too.
        if (v) return v->is_boolean() && v->get<bool>();
    }
    return false;
}

}  // namespace

// One line of the sidecar's output (without its line end); answers false when it was skipped.
bool apply_sidecar_output_line(SharedSidecarSnapshot& shared, std::string_view raw) {
    // The UTF-8 check must come before trimming, whose decoder reads lead and continuation bytes
    // without checking them.
    if (!compact_json::is_valid_utf8(raw)) return false;
    std::string_view text = trim_unicode(raw);
    if (text.empty()) return false;
    if (compact_json::json_nesting_exceeds(text) || compact_json::json_text_holds_nul(text)) return false;
    // With exceptions turned off, a parse error yields a discarded value instead of throwing.
    const json line = json::parse(text, nullptr, false);
    if (line.is_discarded()) return false;

    // Everything is parsed before the lock is taken, so readers in copy() wait only for the
    // assignments below.
    const bool driver_active = parse_driver_active(line);
    auto fans = parse_fans(line);
    auto disks = parse_disks(line);
    auto core_frequencies = parse_core_frequencies(line);
    const auto cpu_temp = reading(line, {"cpu_temp"}, [](float v) { return v > 0.0f && v < 125.0f; });
    const auto cpu_power = reading(line, {"cpu_power_w", "cpu_power"}, [](float v) { return v > 0.0f && v < 500.0f; });
    const auto cpu_voltage = reading(line, {"cpu_voltage_v", "cpu_voltage", "voltage_v"},
                                     [](float v) { return v > 0.2f && v < 3.0f; });
    const auto cpu_fan_rpm = reading(line, {"cpu_fan_rpm"}, [](float v) { return v >= 0.0f; });
    const auto cpu_fan_percent = reading(line, {"cpu_fan_percent"}, [](float v) { return v >= 0.0f && v <= 100.0f; });
    const auto aio_pump_rpm = reading(line, {"aio_pump_rpm"}, [](float v) { return v >= 0.0f; });
    const auto aio_pump_percent =
        reading(line, {"aio_pump_percent"}, [](float v) { return v >= 0.0f && v <= 100.0f; });

    // A unique_lock on the shared_mutex is exclusive: it waits for every copy() reader and holds
    // off new ones.
    std::unique_lock lock(shared.mutex);
    SidecarSensorSnapshot& s = shared.value;
    s.driver_active = driver_active;
    // Replaced even with an empty list, so a line without "fans" clears the fans read before.
    s.fans = std::move(fans);
    // An absent or rejected reading keeps the last accepted value, which may therefore come from
    // an older line.
    if (cpu_temp) s.cpu_temp = cpu_temp;
    if (cpu_power) s.cpu_power = cpu_power;
    if (cpu_voltage) s.cpu_voltage = cpu_voltage;
    if (cpu_fan_rpm) s.cpu_fan_rpm = cpu_fan_rpm;
    if (cpu_fan_percent) s.cpu_fan_percent = cpu_fan_percent;
    if (aio_pump_rpm) s.aio_pump_rpm = aio_pump_rpm;
    if (aio_pump_percent) s.aio_pump_percent = aio_pump_percent;
    // The clock follows the same rule and is accepted only strictly between 0.5 and 10 GHz.
    if (auto f = reading(line, {"cpu_frequency_ghz"}, [](float v) { return v > 0.5f && v < 10.0f; }))
        s.cpu_frequency_ghz = f;
    if (core_frequencies) s.core_frequencies_ghz = std::move(core_frequencies);
    // An empty disk list, whether missing or made only of nameless entries, keeps the previous
    // disks.
    if (!disks.empty()) s.disks = std::move(disks);
    return true;
}

void attach_sidecar_output(SharedSidecarSnapshot& shared, platform::UniqueFd stdout_pipe) {
    // An empty descriptor skips the flag change and just detaches the pipe.
    if (stdout_pipe) {
        const int flags = ::fcntl(stdout_pipe.get(), F_GETFL);
        if (flags >= 0) ::fcntl(stdout_pipe.get(), F_SETFL, flags | O_NONBLOCK);
    }
    std::lock_guard lock(shared.output.mutex);
    shared.output.fd = std::move(stdout_pipe);
    // The splitter is reset so that a partial line left from an earlier pipe is not joined to the
    // first bytes of this one.
    shared.output.lines.reset();
}

bool read_sidecar_output(SharedSidecarSnapshot& shared) {
    SidecarOutputPipe& pipe = shared.output;
    // The pipe's mutex is held for the whole drain, including each apply, which takes the
    // snapshot's lock inside it; two callers therefore never interleave lines.
    std::lock_guard lock(pipe.mutex);
    if (!pipe.fd) return false;
    // The skip result is ignored: a bad line only leaves the snapshot as it was.
    const auto apply = [&shared](std::string_view line) { apply_sidecar_output_line(shared, line); };
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(pipe.fd.get(), buffer, sizeof buffer);
        // An interrupted read is retried; an empty non-blocking pipe answers EAGAIN or
        // EWOULDBLOCK, and the pipe stays attached.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n <= 0) break;  // the end of the output (or a pipe that cannot be read)
        // The splitter hands each complete line to apply in order and keeps the unfinished tail
        // for the next chunk or call.
        pipe.lines.feed(std::string_view(buffer, static_cast<std::size_t>(n)), apply);
        // A pipe gives all it holds up to the size asked: less means it is empty now.
        if (static_cast<std::size_t>(n) < sizeof buffer) return true;
    }
    // A last line without its "\n" still counts.
    pipe.lines.finish(apply);
    // Once emptied, the slot makes later calls answer false at once, until attach_sidecar_output
    // sets a new pipe.
    pipe.fd.reset();
    return false;
}

}  // namespace halvex::sidecar_channel
