/*
 * Reads processor, memory, network, volume and sensor data from text files under the configured
 * proc and sys roots into the collectors' state. Each refresh parses its file again and replaces
 * the earlier lists, keeping what the next reading needs: earlier cpu tick counts to turn into
 * usage percentages, and earlier byte counters so interfaces carry a previous value. Parsing is
 * lenient: a number that does not parse counts as zero. An unreadable file either leaves the
 * earlier state or yields an empty list or zero, depending on the collector. Space and temperature
 * lookups go through functions in the roots, so they can be replaced.
 */
#include "platform/system_info.hpp"

#include <sys/statvfs.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <set>
#include <utility>

#include "platform/ascii_case.hpp"
#include "platform/cpu_topology.hpp"
#include "platform/line_splitter.hpp"
#include "platform/system_info_files.hpp"
#include "platform/text_file.hpp"

namespace halvex::platform {

std::vector<TemperatureSensor> read_libsensors_temperatures();  // system_info_sensors.cpp

namespace {

// from_chars leaves value at 0 when no digits lead the text and stops at the first non-digit, so
// "1024 kB" gives 1024.
std::uint64_t parse_u64(std::string_view text) {
    std::uint64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

double parse_double(std::string_view text) {
    double value = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// "key<spaces>: value" lines of /proc/cpuinfo and /proc/meminfo.
std::pair<std::string_view, std::string_view> key_value(std::string_view line) {
    // A line with no colon gives its trimmed text as the key and an empty value; "cpu MHz\t\t:
    // 3400.000" gives key "cpu MHz" and value "3400.000".
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return {trim_ascii(line), {}};
    return {trim_ascii(line.substr(0, colon)), trim_ascii(line.substr(colon + 1))};
}

// Octal escapes of the mount table ("\040" for a space).
std::string unescape_mount_field(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        // Needs a backslash plus three more characters; "a\040b" becomes "a b". A backslash not
        // followed by three octal digits is copied unchanged.
        if (field[i] == '\\' && field.size() - i >= 4) {
            unsigned code = 0;
            const char* digits = field.data() + i + 1;
            const auto [end, ec] = std::from_chars(digits, digits + 3, code, 8);
            if (ec == std::errc() && end == digits + 3) {
                out += static_cast<char>(code);
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

std::optional<FsSpace> statvfs_space(const std::string& mount_point) {
    struct statvfs st {};
    if (::statvfs(mount_point.c_str(), &st) != 0) return std::nullopt;
    // Block counts are in units of f_frsize, with f_bsize used when that is 0; 1,000,000 blocks of
    // 4096 bytes give 4,096,000,000 bytes.
    const std::uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
    return FsSpace{static_cast<std::uint64_t>(st.f_blocks) * unit, static_cast<std::uint64_t>(st.f_bavail) * unit,
                   static_cast<std::uint64_t>(st.f_bfree) * unit};
}

}  // namespace

SystemInfoRoots default_system_info_roots() {
    SystemInfoRoots roots;
    roots.fs_space = statvfs_space;
    roots.temperatures = read_libsensors_temperatures;
    roots.nvml_library = "libnvidia-ml.so.1";
    return roots;
}

// ---- processors and memory ----

SystemCollector::SystemCollector(SystemInfoRoots roots)
    : roots_(std::move(roots)),
      stat_file_(roots_.proc + "/stat"),
      meminfo_file_(roots_.proc + "/meminfo"),
      uptime_file_(roots_.proc + "/uptime") {}

void SystemCollector::refresh_all() {
    // The list is rebuilt before usage is measured, so the new usage values land on the fresh
    // list; until then it keeps the old values by position.
    refresh_memory();
    refresh_processor_list();
    refresh_cpu_usage();
}

void SystemCollector::refresh_processor_list() {
    // cpuinfo is read with a limit of 4u << 20, that is 4 MiB.
    auto text = read_text_file(roots_.proc + "/cpuinfo", 4u << 20);
    std::vector<ProcessorInfo> list;
    std::vector<std::string> numbers;  // the kernel's cpu number of each entry
    // Distinct (physical id, core id) pairs: two hyperthreads both reporting physical id 0 and
    // core id 3 make one entry.
    std::set<std::pair<std::string, std::string>> cores;
    bool core_ids_seen = false;
    if (text) {
        std::string physical_id;
        for (std::string_view line : split_lines(*text, CarriageReturn::kept)) {
            auto [key, value] = key_value(line);
            // Each "processor" line opens an entry, and lines before the first are skipped.
            // physical id is reset so that a core id pairs only with its own entry's package.
            if (key == "processor") {
                list.emplace_back();
                numbers.push_back(std::string(value));
                physical_id.clear();
            } else if (list.empty()) {
                continue;
            } else if (key == "model name") {
                list.back().brand = std::string(value);
            } else if (key == "cpu MHz") {
                list.back().frequency_mhz = static_cast<std::uint64_t>(parse_double(value));
            } else if (key == "physical id") {
                physical_id = std::string(value);
            } else if (key == "core id") {
                core_ids_seen = true;
                cores.emplace(physical_id, std::string(value));
            }
        }
    }
    // cpufreq's current clock (kHz) is more accurate than the "cpu MHz" snapshot.
    for (std::size_t i = 0; i < list.size(); ++i) {
        // The path uses the kernel's cpu number, not the position; 2400000 kHz gives 2400 MHz. An
        // unreadable or zero value keeps the cpuinfo figure.
        auto khz = read_text_file(roots_.sys + "/devices/system/cpu/cpu" + numbers[i] + "/cpufreq/scaling_cur_freq");
        if (khz) {
            std::uint64_t value = parse_u64(trim_ascii(*khz));
            if (value > 0) list[i].frequency_mhz = value / 1000;
        }
    }
    // Keep the usage of processors that are still there.
    for (std::size_t i = 0; i < list.size() && i < processors_.size(); ++i) list[i].usage = processors_[i].usage;
    processors_ = std::move(list);
    // Which processors share a core, as the kernel tells it; the count follows it.
    core_threads_.clear();
    // Core threads are matched to list positions through the cpu number text; threads absent from
    // cpuinfo are dropped, and a core with none left is not listed.
    const auto physical = read_physical_cores({roots_.sys + "/devices/system/cpu", roots_.proc + "/cpuinfo"});
    std::map<std::string, std::size_t> position_of;
    for (std::size_t i = 0; i < numbers.size(); ++i) position_of.emplace(numbers[i], i);
    for (const auto& core : physical) {
        std::vector<std::size_t> positions;
        for (unsigned cpu : core.threads)
            if (auto it = position_of.find(std::to_string(cpu)); it != position_of.end()) positions.push_back(it->second);
        if (!positions.empty()) core_threads_.push_back(std::move(positions));
    }
    // The count comes from the kernel's thread groups, else from the distinct cpuinfo pairs, else
    // it stays unknown.
    if (!core_threads_.empty()) physical_cores_ = core_threads_.size();
    else if (core_ids_seen) physical_cores_ = cores.size();
    else physical_cores_.reset();
}

void SystemCollector::refresh_cpu_usage() {
    auto text = stat_file_.read();
    if (!text) return;
    // Percent of non-idle ticks over the interval: total up by 400 and idle up by 100 gives 75. A
    // total that did not grow gives 0.
    auto usage_of = [](const CpuTimes& before, const CpuTimes& now) {
        if (now.total <= before.total) return 0.0f;
        const std::uint64_t dt = now.total - before.total;
        const std::uint64_t di = now.idle >= before.idle ? now.idle - before.idle : 0;
        if (di >= dt) return 0.0f;
        return static_cast<float>(static_cast<double>(dt - di) / static_cast<double>(dt) * 100.0);
    };
    std::vector<CpuTimes> times;
    for (std::string_view line : split_lines(*text, CarriageReturn::kept)) {
        // The cpu lines lead /proc/stat; the first line of another kind ends the scan.
        if (line.substr(0, 3) != "cpu") break;
        auto fields = split_fields(line);
        if (fields.size() < 5) continue;
        CpuTimes t;
        // user nice system idle iowait irq softirq steal (guest time is already in user).
        for (std::size_t k = 1; k < fields.size() && k <= 8; ++k) t.total += parse_u64(fields[k]);
        // Idle is idle plus iowait, the fourth and fifth numbers.
        t.idle = parse_u64(fields[4]) + (fields.size() > 5 ? parse_u64(fields[5]) : 0);
        // The aggregate "cpu" line sets the global figure; the "cpuN" lines are kept in file order
        // and matched to processors by position.
        if (fields[0] == "cpu") {
            global_usage_ = usage_of(previous_global_, t);
            previous_global_ = t;
        } else {
            times.push_back(t);
        }
    }
    for (std::size_t i = 0; i < times.size() && i < processors_.size(); ++i)
        processors_[i].usage = i < previous_times_.size() ? usage_of(previous_times_[i], times[i]) : 0.0f;
    previous_times_ = std::move(times);
}

void SystemCollector::refresh_memory() {
    auto text = meminfo_file_.read();
    if (!text) return;
    std::optional<std::uint64_t> total, available;
    std::uint64_t free = 0, buffers = 0, cached = 0;
    for (std::string_view line : split_lines(*text, CarriageReturn::kept)) {
        auto [key, value] = key_value(line);
        // meminfo gives kB; "MemTotal: 16318720 kB" becomes 16,710,369,280 bytes.
        const std::uint64_t bytes = parse_u64(value) * 1024;
        if (key == "MemTotal") total = bytes;
        else if (key == "MemAvailable") available = bytes;
        else if (key == "MemFree") free = bytes;
        else if (key == "Buffers") buffers = bytes;
        else if (key == "Cached") cached = bytes;
    }
    total_memory_ = total.value_or(0);
    // Without MemAvailable, free + buffers + cached is used instead; the result is capped at
    // total, so a missing MemTotal gives 0 for both.
    available_memory_ = std::min(total_memory_, available.value_or(free + buffers + cached));
}

std::uint64_t SystemCollector::uptime_seconds() const {
    auto text = uptime_file_.read();
    if (!text) return 0;
    auto fields = split_fields(trim_ascii(*text));
    if (fields.empty()) return 0;
    // The first field is seconds with a fraction; "12345.67" gives 12345.
    return static_cast<std::uint64_t>(parse_double(fields[0]));
}

// ---- network ----

NetworkCollector::NetworkCollector(SystemInfoRoots roots)
    : roots_(std::move(roots)), net_dev_file_(roots_.proc + "/net/dev") {}

void NetworkCollector::refresh() {
    auto text = net_dev_file_.read();
    if (!text) {
        interfaces_.clear();
        return;
    }
    std::vector<NetworkInterfaceCounters> next;
    for (std::string_view line : split_lines(*text, CarriageReturn::kept)) {
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string name(trim_ascii(line.substr(0, colon)));
        // Loopback, empty names and any name containing '|' are skipped.
        if (name.empty() || name == "lo" || name.find('|') != std::string::npos) continue;
        auto fields = split_fields(line.substr(colon + 1));
        // After the colon, received bytes is the first field and transmitted bytes the ninth
        // (index 8); shorter lines are skipped.
        if (fields.size() < 9) continue;
        NetworkInterfaceCounters c;
        c.name = std::move(name);
        c.received = parse_u64(fields[0]);
        c.transmitted = parse_u64(fields[8]);
        auto old = std::find_if(interfaces_.begin(), interfaces_.end(),
                                [&](const NetworkInterfaceCounters& o) { return o.name == c.name; });
        // An interface seen for the first time gets its current counters as previous, so its first
        // difference is 0.
        c.previous_received = old != interfaces_.end() ? old->received : c.received;
        c.previous_transmitted = old != interfaces_.end() ? old->transmitted : c.transmitted;
        next.push_back(std::move(c));
    }
    interfaces_ = std::move(next);
}

// ---- volumes ----

VolumeCollector::VolumeCollector(SystemInfoRoots roots)
    : roots_(std::move(roots)), mounts_file_(roots_.proc + "/self/mounts") {
    if (!roots_.fs_space) roots_.fs_space = statvfs_space;
}

void VolumeCollector::refresh() {
    // The table is read afresh only when a mount changed; the sizes are asked every time.
    const auto& text = mounts_file_.read(4u << 20);
    std::vector<VolumeInfo> next;
    if (text) {
        std::set<std::string> devices;
        for (std::string_view line : split_lines(*text, CarriageReturn::kept)) {
            auto fields = split_fields(line);
            // Fields in order: device, mount point, file system type. The first two may hold octal
            // escapes.
            if (fields.size() < 3) continue;
            std::string device = unescape_mount_field(fields[0]);
            std::string fs_type(fields[2]);
            // Block devices only; loop images (snaps, ISO files) are not volumes of the machine.
            if (!device.starts_with("/dev/") || device.starts_with("/dev/loop")) continue;
            if (fs_type == "squashfs" || fs_type == "iso9660") continue;
            if (!devices.insert(device).second) continue;  // bind mounts and subvolumes: first mount only
            VolumeInfo v;
            v.mount_point = unescape_mount_field(fields[1]);
            v.name = std::move(device);
            auto space = roots_.fs_space(v.mount_point);
            if (!space) {
                // A device whose space cannot be read is forgotten, so a later mount of the same
                // device can still be listed.
                devices.erase(v.name);
                continue;
            }
            v.total_bytes = space->total_bytes;
            // Available is capped at total, and free is held between available and total: with
            // total 100 and available 90, a free of 95 stays 95 and a free of 80 becomes 90.
            v.available_bytes = std::min(space->available_bytes, space->total_bytes);
            if (space->free_bytes) v.free_bytes = std::clamp(*space->free_bytes, v.available_bytes, space->total_bytes);
            next.push_back(std::move(v));
        }
    }
    volumes_ = std::move(next);
}

// ---- temperature sensors ----

SensorCollector::SensorCollector(SystemInfoRoots roots) : roots_(std::move(roots)) {
    if (!roots_.temperatures) roots_.temperatures = read_libsensors_temperatures;
}

// The whole list is replaced by what the function returns.
void SensorCollector::refresh() { sensors_ = roots_.temperatures(); }

// ---- DMI ----

std::string read_dmi_text(const std::string& sys_root, const std::string& name) {
    // Read with a 4096-byte limit; an unreadable file gives an empty string.
    auto text = read_text_file(sys_root + "/class/dmi/id/" + name, 4096);
    if (!text) return {};
    return std::string(trim_ascii(*text));
}

}  // namespace halvex::platform
