/*
 * Builds the physical-disk list by running lsblk for block devices and, when smartctl is
 * executable, smartctl once per disk. Both outputs are rendered into a JSON element array, which
 * physical_disks_from_inventory_json turns into records with a default for every missing member.
 * query_physical_disks drives that path and swaps the per-disk smartctl answers through last, so a
 * disk in standby keeps its previous answer. physical_disk_worker wraps it for a thread: it holds
 * the answers lock for the whole run and then publishes into the shared slot. Volumes become
 * partition entries matched to disks by exact mount point, and placeholder_physical_disk builds a
 * disk record from one volume.
 */
#include "telemetry/disk_inventory.hpp"
#include "platform/ascii_case.hpp"
#include "platform/decimal_number.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "compact_json/json_depth.hpp"
#include "platform/system_info_command.hpp"

namespace halvex::telemetry {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// A tool's JSON; what nests too deep or holds a NUL byte counts as unreadable, like what does
// not parse.
json parse_tool_json(const std::string& text) {
    // Both pre-checks run before parsing, so deeply nested text never reaches the parser. They and
    // a parse error all give a discarded value, which every caller tests through is_discarded or
    // is_object.
    if (compact_json::json_nesting_exceeds(text) || compact_json::json_text_holds_nul(text))
        return json(json::value_t::discarded);
    // With exceptions off, a syntax error returns a discarded value instead of throwing.
    return json::parse(text, nullptr, false);
}

std::string trim(const std::string& s) { return std::string(platform::trim_ascii(s)); }

// Only a string member counts: a missing key, a number or a null under the key all give the
// fallback.
std::string text_member(const json& obj, const char* key, const char* fallback) {
    auto it = obj.find(key);
    if (it != obj.end() && it->is_string()) return it->get<std::string>();
    return fallback;
}

// Only integers that fit in int64 count. An unsigned value above INT64_MAX and any float such as
// 12.5 give nothing, so a wear of 12.5 falls through to the status path.
std::optional<std::int64_t> integer_member(const json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end()) return std::nullopt;
    if (it->is_number_unsigned()) {
        auto u = it->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    return std::nullopt;
}

// An element that is not an object is read as an empty object, so every member takes its fallback:
// id "0", "Physical Disk", SATA, SSD, Healthy and, with no errors, health 100.
PhysicalDiskTelemetry record_from_element(const json& element) {
    static const json EMPTY = json::object();
    const json& e = element.is_object() ? element : EMPTY;
    PhysicalDiskTelemetry d;
    d.id = text_member(e, "id", "0");
    d.name = text_member(e, "name", "Physical Disk");
    d.bus_type = text_member(e, "bus_type", "SATA");
    d.media_type = text_member(e, "media_type", "SSD");
    d.controller_type = controller_type_for_bus(d.bus_type);
    d.health_status = text_member(e, "health_status", "Healthy");
    // Health from wear: wear 12 gives 88, and wear 100 or more gives 0, raised to 1. merge_smart
    // only writes wear between 0 and 100.
    if (auto wear = integer_member(e, "wear_pct")) {
        std::int64_t h = std::max<std::int64_t>(0, 100 - *wear);
        d.health_pct = h == 0 ? 1u : static_cast<std::uint32_t>(std::min<std::int64_t>(h, UINT32_MAX));
    } else {
        const std::string status = platform::ascii_lower(d.health_status);
        // The status is compared case-insensitively. A healthy disk loses one point per read or
        // write error, at most 40 points: 3 + 4 errors give 93, and 90 errors give 60. "warning"
        // gives 65, and any other status, Unhealthy included, gives 30.
        if (status == "healthy") {
            std::int64_t errors = std::max<std::int64_t>(0, integer_member(e, "read_errors").value_or(0)) +
                                  std::max<std::int64_t>(0, integer_member(e, "write_errors").value_or(0));
            d.health_pct = static_cast<std::uint32_t>(100 - std::min<std::int64_t>(errors, 40));
        } else if (status == "warning") {
            d.health_pct = 65;
        } else {
            d.health_pct = 30;
        }
    }
    // A missing, zero or negative size gives 0 GB. The inventory carries no usage, so used stays 0
    // and free equals the size.
    auto size = integer_member(e, "size_bytes");
    d.size_gb = size && *size > 0 ? bytes_to_gb(static_cast<std::uint64_t>(*size)) : 0.0;
    d.used_gb = 0.0;
    d.free_gb = d.size_gb;
    d.use_pct = 0.0f;
    // Partition entries that are not strings are dropped.
    if (auto it = e.find("partitions"); it != e.end() && it->is_array())
        for (const json& p : *it)
            if (p.is_string()) d.partitions.push_back(p.get<std::string>());
    d.firmware = text_member(e, "firmware", "N/A");
    d.serial_number = text_member(e, "serial_number", "N/A");
    return d;
}

// lsblk writes some columns as strings in older versions.
std::uint64_t lsblk_number(const json& v) {
    // A negative integer clamps to 0. A string is trimmed and parsed as a decimal, giving 0 when
    // it is not one, and any other type gives 0.
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) return static_cast<std::uint64_t>(std::max<std::int64_t>(0, v.get<std::int64_t>()));
    if (v.is_string()) {
        return platform::parse_decimal<std::uint64_t>(platform::trim_ascii(v.get_ref<const std::string&>())).value_or(0);
    }
    return 0;
}

bool lsblk_flag(const json& v) {
    // Only the exact string "1" is true, so "true" or "0" as text is false. A number is true when
    // it is nonzero.
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_string()) return v.get<std::string>() == "1";
    if (v.is_number()) return v.get<double>() != 0;
    return false;
}

std::string lsblk_text(const json& dev, const char* key) {
    auto it = dev.find(key);
    // A missing or non-string member gives an empty string; present text is trimmed.
    return it != dev.end() && it->is_string() ? trim(it->get<std::string>()) : std::string();
}

// Recurses into children, so the mount points of a disk's partitions land on the disk itself. It
// reads both the mountpoints array and a single mountpoint, and keeps each absolute path once, in
// the order first seen.
void collect_mount_points(const json& dev, std::vector<std::string>& out) {
    auto add = [&](const json& m) {
        if (!m.is_string()) return;
        std::string mp = m.get<std::string>();
        if (mp.empty() || mp[0] != '/') return;  // "[SWAP]" and the like
        if (std::find(out.begin(), out.end(), mp) == out.end()) out.push_back(mp);
    };
    if (auto it = dev.find("mountpoints"); it != dev.end() && it->is_array())
        for (const json& m : *it) add(m);
    if (auto it = dev.find("mountpoint"); it != dev.end()) add(*it);
    if (auto it = dev.find("children"); it != dev.end() && it->is_array())
        for (const json& child : *it) collect_mount_points(child, out);
}

// Transport names match case-insensitively. An unlisted transport is returned upper-cased
// ("virtio" gives "VIRTIO"). Only an empty transport falls back to the name: "nvme0n1" gives NVMe,
// "vda" gives Virtual, and anything unmatched gives Unknown.
std::string bus_type_for(const std::string& tran, const std::string& name) {
    const std::string t = platform::ascii_lower(tran);
    if (t == "nvme") return "NVMe";
    if (t == "sata" || t == "ata") return "SATA";
    if (t == "usb") return "USB";
    if (t == "sas") return "SAS";
    if (t == "scsi" || t == "spi" || t == "iscsi" || t == "fc") return "SCSI";
    if (t == "mmc") return "SD";
    if (!t.empty()) return platform::ascii_upper(t);
    if (name.starts_with("nvme")) return "NVMe";
    if (name.starts_with("vd") || name.starts_with("xvd")) return "Virtual";
    if (name.starts_with("mmcblk")) return "SD";
    return "Unknown";
}

// What smartctl -j tells about one disk.
void merge_smart(ordered_json& element, const json& smart) {
    // A discarded or non-object answer leaves the element as lsblk rendered it. Each finding below
    // overwrites a default only when present and within its range.
    if (!smart.is_object()) return;
    if (auto it = smart.find("smart_status"); it != smart.end() && it->is_object()) {
        if (auto passed = it->find("passed"); passed != it->end() && passed->is_boolean())
            element["health_status"] = passed->get<bool>() ? "Healthy" : "Unhealthy";
    }
    if (auto log = smart.find("nvme_smart_health_information_log"); log != smart.end() && log->is_object()) {
        if (auto used = integer_member(*log, "percentage_used"); used && *used >= 0 && *used <= 100)
            element["wear_pct"] = *used;
        if (auto media = integer_member(*log, "media_errors"); media && *media >= 0) element["read_errors"] = *media;
    }
    if (auto t = smart.find("temperature"); t != smart.end() && t->is_object()) {
        // A temperature counts only between 1 and 119; anything else keeps the null from
        // rendering.
        if (auto cur = integer_member(*t, "current"); cur && *cur > 0 && *cur < 120) element["temp_c"] = *cur;
    }
    // Firmware and serial are filled only where lsblk left "N/A" or an empty value, so lsblk's rev
    // and serial take precedence. Both members are always strings after rendering.
    auto fill_if_missing = [&](const char* member, const char* key) {
        const std::string now = element[member].get<std::string>();
        if (now != "N/A" && !now.empty()) return;
        if (auto it = smart.find(key); it != smart.end() && it->is_string()) {
            std::string v = trim(it->get<std::string>());
            if (!v.empty()) element[member] = v;
        }
    };
    fill_if_missing("firmware", "firmware_version");
    fill_if_missing("serial_number", "serial_number");
}

bool is_physical_disk(const json& dev) {
    // Only lsblk's "disk" type with a nonempty name counts; zram, ram and loop name prefixes are
    // excluded as well.
    if (!dev.is_object() || lsblk_text(dev, "type") != "disk") return false;
    const std::string name = lsblk_text(dev, "name");
    return !name.empty() && !name.starts_with("zram") && !name.starts_with("ram") && !name.starts_with("loop");
}

}  // namespace

double used_share_pct(double used, double available) {
    // Example: used 30 and available 10 give 75. Both 0 give 0 instead of dividing by zero.
    const double counted = used + available;
    return counted > 0.0 ? used / counted * 100.0 : 0.0;
}

double bytes_to_gb(std::uint64_t bytes) {
    // Example: 500107862016 bytes is 465.76 GiB, which rounds to 465.8.
    return std::round(static_cast<double>(bytes) / 1073741824.0 * 10.0) / 10.0;
}

std::string controller_type_for_bus(const std::string& bus_type) {
    // Four bus names match case-insensitively. Any other value, such as SAS, SD or Virtual,
    // becomes the name as given plus " Storage Controller".
    const std::string u = platform::ascii_upper(bus_type);
    if (u == "NVME") return "NVMe Controller (PCIe Gen3 x4)";
    if (u == "SATA") return "SATA III 6Gb/s AHCI Controller";
    if (u == "SCSI") return "SCSI Storage Controller";
    if (u == "USB") return "USB Mass Storage Controller";
    return bus_type + " Storage Controller";
}

// This one-element list is what every failing inventory path returns. Its partition "/" lets
// partition_entry match the root volume to it.
std::vector<PhysicalDiskTelemetry> fallback_physical_disks() {
    PhysicalDiskTelemetry d;
    d.id = "0";
    d.name = "Physical System Storage";
    d.bus_type = "NVMe";
    d.media_type = "SSD";
    d.controller_type = "Storage Controller";
    d.health_status = "Healthy";
    d.health_pct = 100;
    d.size_gb = 512.0;
    d.used_gb = 0.0;
    d.free_gb = 512.0;
    d.use_pct = 0.0f;
    d.partitions = {"/"};  // the system volume: its mount point, as every partition here
    d.firmware = "Generic FW";
    d.serial_number = "N/A";
    return {d};
}

std::vector<PhysicalDiskTelemetry> physical_disks_from_inventory_json(const std::string& text) {
    // An object gives one record and an array gives one per element. Any other JSON value, such as
    // a number, gives no record, and so does an empty array; both end in the fallback list.
    const json value = parse_tool_json(text);
    if (value.is_discarded()) return fallback_physical_disks();
    std::vector<PhysicalDiskTelemetry> disks;
    if (value.is_object()) disks.push_back(record_from_element(value));
    else if (value.is_array())
        for (const json& e : value) disks.push_back(record_from_element(e));
    if (disks.empty()) return fallback_physical_disks();
    return disks;
}

std::string render_inventory_elements(const std::string& lsblk_json,
                                      const std::vector<std::pair<std::string, std::string>>& smart_json_by_name) {
    // The rendering writes every member that record_from_element reads, with lsblk defaults
    // (Healthy, null wear, zero errors) that merge_smart may overwrite. ordered_json keeps the
    // members in the order written.
    const json tree = parse_tool_json(lsblk_json);
    ordered_json elements = ordered_json::array();
    // Unusable lsblk text gives "[]", which physical_disks_from_inventory_json turns into the
    // fallback list.
    if (tree.is_discarded() || !tree.is_object()) return elements.dump();
    auto devices = tree.find("blockdevices");
    if (devices == tree.end() || !devices->is_array()) return elements.dump();
    std::size_t index = 0;
    for (const json& dev : *devices) {
        if (!is_physical_disk(dev)) continue;
        const std::string kname = lsblk_text(dev, "name");
        std::string model = lsblk_text(dev, "model");
        std::vector<std::string> mounts;
        collect_mount_points(dev, mounts);
        ordered_json e;
        // The device's own name, as the system knows it ("sda" for /dev/sda).
        e["id"] = kname.empty() ? std::to_string(index) : kname;
        ++index;
        e["name"] = model.empty() ? kname : model;
        // A missing rota member reads as null, so the disk counts as an SSD.
        e["media_type"] = lsblk_flag(dev.value("rota", json())) ? "HDD" : "SSD";
        e["bus_type"] = bus_type_for(lsblk_text(dev, "tran"), kname);
        e["health_status"] = "Healthy";
        e["operational_status"] = "OK";
        e["size_bytes"] = lsblk_number(dev.value("size", json()));
        e["partitions"] = mounts;
        e["wear_pct"] = nullptr;
        e["read_errors"] = 0;
        e["write_errors"] = 0;
        e["temp_c"] = nullptr;
        const std::string rev = lsblk_text(dev, "rev");
        const std::string serial = lsblk_text(dev, "serial");
        e["firmware"] = rev.empty() ? "N/A" : rev;
        e["serial_number"] = serial.empty() ? "N/A" : serial;
        // Every smartctl entry under the same name is merged in turn, so a later entry overrides
        // an earlier one.
        for (const auto& [name, smart_text] : smart_json_by_name)
            if (name == kname) merge_smart(e, parse_tool_json(smart_text));
        elements.push_back(std::move(e));
    }
    // The replace handler substitutes invalid UTF-8 in model or serial text instead of throwing
    // from dump.
    return elements.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::vector<std::string> smartctl_arguments(const std::string& kernel_name) {
    return {"-j", "-a", "-n", "standby", "/dev/" + kernel_name};
}

bool smartctl_gave_no_reading(int exit_code) {
    constexpr int kLowPowerOrNotOpened = 1 << 1;
    // Example: exit code 4 (only bit 2 set) still counts as a reading, while 2, 3 or 6 do not.
    return exit_code < 0 || (exit_code & kLowPowerOrNotOpened) != 0;
}

std::vector<PhysicalDiskTelemetry> query_physical_disks(const DiskInventoryTools& tools, SmartAnswers& last) {
    // The listing is parsed here to pick the disks for smartctl, and again inside
    // render_inventory_elements.
    auto listing = platform::run_captured(
        tools.lsblk, {"-J", "-b", "-o", "NAME,TYPE,SIZE,MODEL,SERIAL,REV,TRAN,ROTA,MOUNTPOINTS"});
    // This early return leaves last untouched, so the kept answers survive a listing that failed.
    if (!listing || listing->exit_code != 0) return fallback_physical_disks();
    std::vector<std::pair<std::string, std::string>> smart;
    SmartAnswers answered;
    // Without a usable smartctl, answered stays empty and replaces last, which clears every kept
    // answer.
    if (!tools.smartctl.empty() && ::access(tools.smartctl.c_str(), X_OK) == 0) {
        const json tree = parse_tool_json(listing->output);
        if (tree.is_object() && tree.contains("blockdevices") && tree["blockdevices"].is_array()) {
            for (const json& dev : tree["blockdevices"]) {
                if (!is_physical_disk(dev)) continue;
                const std::string kname = lsblk_text(dev, "name");
                // Names holding '/' or ".." are skipped, so the path that smartctl_arguments
                // builds stays one entry directly under /dev.
                if (kname.find('/') != std::string::npos || kname.find("..") != std::string::npos) continue;
                // smartctl's exit code is a bit mask; its JSON is usable whenever it parses,
                // unless the disk gave no reading (asleep, say): then its last answer stands.
                auto run = platform::run_captured(tools.smartctl, smartctl_arguments(kname));
                std::string answer;
                // Output from any exit code without bit 1 is kept, even if it later fails to
                // parse, because a parse failure only leaves that element unmerged.
                if (run && !smartctl_gave_no_reading(run->exit_code)) answer = std::move(run->output);
                // With no fresh output, the disk reuses its previous answer. A disk no longer
                // listed is never visited, so its answer is dropped.
                if (answer.empty())
                    if (auto kept = last.find(kname); kept != last.end()) answer = kept->second;
                if (answer.empty()) continue;
                smart.emplace_back(kname, answer);
                answered.emplace(kname, std::move(answer));
            }
        }
    }
    // Replaced, not merged: last now holds exactly the answers used in this inventory.
    last = std::move(answered);
    return physical_disks_from_inventory_json(render_inventory_elements(listing->output, smart));
}

std::vector<PhysicalDiskTelemetry> query_physical_disks(const DiskInventoryTools& tools) {
    // A fresh empty map on each call, so nothing carries over.
    SmartAnswers none;
    return query_physical_disks(tools, none);
}

void physical_disk_worker(PhysicalDiskSlot slot, DiskInventoryTools tools, SmartAnswersSlot smart) {
    std::vector<PhysicalDiskTelemetry> disks;
    if (smart) {
        // Held for the whole run: inventories that overlap ask smartctl one after the other.
        auto answers = smart->lock();
        // When the answers lock is poisoned, the inventory runs without previous answers and saves
        // none.
        if (answers.poisoned()) disks = query_physical_disks(tools);
        else disks = query_physical_disks(tools, *answers);
    } else {
        disks = query_physical_disks(tools);
    }
    // An empty list leaves the slot's previous contents in place.
    if (disks.empty()) return;
    auto lock = slot->lock();
    // When the slot's lock is poisoned, this inventory's result is discarded.
    if (lock.poisoned()) return;
    *lock = std::move(disks);
}

PhysicalDiskTelemetry placeholder_physical_disk(const platform::VolumeInfo& volume, std::size_t position) {
    PhysicalDiskTelemetry d;
    // The volume's position in the caller's list becomes its id.
    d.id = std::to_string(position);
    d.name = "Storage Volume (" + volume.mount_point + ")";
    d.bus_type = "Storage";
    d.media_type = "SSD";
    d.controller_type = "Storage Controller";
    d.health_status = "Healthy";
    d.health_pct = 100;
    d.size_gb = bytes_to_gb(volume.total_bytes);
    d.free_gb = bytes_to_gb(volume.available_bytes);  // what a user may still write
    // Used as df counts it: the blocks reserved for the administrator are free, not used.
    d.used_gb = std::max(0.0, d.size_gb - bytes_to_gb(volume.free_bytes.value_or(volume.available_bytes)));
    d.use_pct = d.size_gb == 0.0 ? 0.0f : static_cast<float>(used_share_pct(d.used_gb, d.free_gb));
    std::string letter = volume.mount_point;
    // Every ":\" and then every ":" is removed, so "C:\" becomes "C" while a path such as
    // "/mnt/data" is unchanged.
    for (const char* cut : {":\\", ":"}) {
        const std::string c(cut);
        for (auto pos = letter.find(c); pos != std::string::npos; pos = letter.find(c)) letter.erase(pos, c.size());
    }
    d.partitions = {letter};
    d.firmware = "Scanning...";
    d.serial_number = "N/A";
    return d;
}

PartitionTelemetry partition_entry(const platform::VolumeInfo& volume, const std::vector<PhysicalDiskTelemetry>& disks) {
    const std::uint64_t used = volume.used_bytes();
    float use_pct = 0.0f;
    // A zero-size volume shows 0%. Otherwise the share is rounded to one decimal, so 94.736
    // becomes 94.7.
    if (volume.total_bytes != 0) {
        const float pct = static_cast<float>(
            used_share_pct(static_cast<double>(used), static_cast<double>(volume.available_bytes)));
        use_pct = std::round(pct * 10.0f) / 10.0f;
    }
    // A volume belongs to the disk that lists its mount point exactly: on this platform mount
    // points nest ("/" begins every one of them), so a prefix test would be wrong.
    const PhysicalDiskTelemetry* disk = nullptr;
    // The first disk that lists the mount point wins.
    for (const auto& d : disks) {
        if (std::find(d.partitions.begin(), d.partitions.end(), volume.mount_point) != d.partitions.end()) {
            disk = &d;
            break;
        }
    }
    PartitionTelemetry p;
    p.mount = volume.mount_point;
    p.name = volume.name;
    p.used_gb = bytes_to_gb(used);
    p.total_gb = bytes_to_gb(volume.total_bytes);
    p.use_pct = use_pct;
    // An unmatched volume gets generic device, firmware and bus texts.
    p.physical_device = disk ? disk->name : "Physical Storage Device";
    p.firmware = disk ? disk->firmware : "Standard Firmware";
    p.bus_type = disk ? disk->bus_type : "Storage";
    return p;
}

}  // namespace halvex::telemetry
