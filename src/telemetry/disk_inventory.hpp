#pragma once
// The physical-disk inventory (lsblk, and smartctl when installed), the placeholder disk per
// volume, the volume records, the slot through which inventory threads hand their result to
// the telemetry loop, and the one that carries smartctl's answers from one inventory to the
// next.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/guarded.hpp"
#include "platform/system_info.hpp"
#include "telemetry/telemetry_types.hpp"

namespace halvex::telemetry {

struct DiskInventoryTools {
    std::string lsblk = "/usr/bin/lsblk";
    // Used only when this file exists and is executable.
    std::string smartctl = "/usr/sbin/smartctl";
};

using PhysicalDiskSlot = std::shared_ptr<platform::Guarded<std::optional<std::vector<PhysicalDiskTelemetry>>>>;

inline PhysicalDiskSlot make_physical_disk_slot() {
    return std::make_shared<platform::Guarded<std::optional<std::vector<PhysicalDiskTelemetry>>>>();
}

// What smartctl last answered for each disk (its JSON text by kernel device name), kept from
// one inventory to the next: smartctl is asked not to wake a disk in standby, and such a disk
// keeps the health of its last answer.
using SmartAnswers = std::map<std::string, std::string>;
using SmartAnswersSlot = std::shared_ptr<platform::Guarded<SmartAnswers>>;

inline SmartAnswersSlot make_smart_answers_slot() { return std::make_shared<platform::Guarded<SmartAnswers>>(); }

// smartctl's arguments for one disk: its JSON, everything it knows, but nothing from a disk in
// standby or sleep, which it would spin up.
std::vector<std::string> smartctl_arguments(const std::string& kernel_name);

// Whether a smartctl run gave no reading of the disk: its exit status has bit 1 set (the disk is
// in a low-power mode, or could not be opened), or it did not end by itself.
bool smartctl_gave_no_reading(int exit_code);

// Runs the inventory; blocks while the tools run; never fails, never answers an empty list.
// last holds smartctl's answers of the inventory before and is replaced by this one's (a disk
// that gave no reading keeps its last answer; a disk no longer listed is dropped).
std::vector<PhysicalDiskTelemetry> query_physical_disks(const DiskInventoryTools& tools, SmartAnswers& last);
// The same without answers from before.
std::vector<PhysicalDiskTelemetry> query_physical_disks(const DiskInventoryTools& tools);

// Thread body: one inventory, stored in the slot (replacing what is there). smart, when given,
// carries smartctl's answers from one inventory to the next.
void physical_disk_worker(PhysicalDiskSlot slot, DiskInventoryTools tools, SmartAnswersSlot smart = nullptr);

// The inventory elements (one JSON object, an array of them, or anything else) as records;
// the fallback list when the text is not JSON or gives no element.
std::vector<PhysicalDiskTelemetry> physical_disks_from_inventory_json(const std::string& text);

// The element array for lsblk's JSON text, with smartctl's JSON text per kernel device name
// ("sda") where there is one; "[]" when the lsblk text is unusable.
std::string render_inventory_elements(const std::string& lsblk_json,
                                      const std::vector<std::pair<std::string, std::string>>& smart_json_by_name);

std::vector<PhysicalDiskTelemetry> fallback_physical_disks();

std::string controller_type_for_bus(const std::string& bus_type);

PhysicalDiskTelemetry placeholder_physical_disk(const platform::VolumeInfo& volume, std::size_t position);

PartitionTelemetry partition_entry(const platform::VolumeInfo& volume, const std::vector<PhysicalDiskTelemetry>& disks);

// Bytes as GiB rounded to one decimal, halves away from zero.
double bytes_to_gb(std::uint64_t bytes);

// The share in use as df shows it: used ÷ (used + available) × 100, the blocks reserved for the
// administrator counting neither way; 0 when both are 0. Any unit, as long as both share it.
double used_share_pct(double used, double available);

}  // namespace halvex::telemetry
