#pragma once
// The physical-disk inventory (lsblk, and smartctl when installed), the placeholder disk per
// volume, the volume records, and the slot through which inventory threads hand their
// result to the telemetry loop.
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

// Runs the inventory; blocks while the tools run; never fails, never answers an empty list.
std::vector<PhysicalDiskTelemetry> query_physical_disks(const DiskInventoryTools& tools);

// Thread body: one inventory, stored in the slot (replacing what is there).
void physical_disk_worker(PhysicalDiskSlot slot, DiskInventoryTools tools);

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
