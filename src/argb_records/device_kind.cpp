/*
 * Classifies a lighting record by exact, case-sensitive tests of its category and id, with the
 * board test first.
 */
#include "argb_records/device_kind.hpp"

namespace halvex::argb_records {

DeviceKind device_kind(const ArgbDevice& device) {
    if (device.category == "motherboard" || device.id.starts_with("mobo")) return DeviceKind::Board;
    if (device.category == "dram") return DeviceKind::Memory;
    if (device.category == "gpu") return DeviceKind::Gpu;
    return DeviceKind::Peripheral;
}

}  // namespace halvex::argb_records
