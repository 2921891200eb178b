#pragma once
// What kind of device a lighting record stands for: the one rule every part of the lighting
// half asks (where its colours go, which calibration target takes it, what the configuration
// file keeps of it, what the catalog counts).
#include "argb_records/argb_state_records.hpp"

namespace halvex::argb_records {

enum class DeviceKind { Board, Memory, Gpu, Peripheral };

// Board for category "motherboard" or an id beginning "mobo" (whatever its category); else
// Memory for category "dram", Gpu for category "gpu", Peripheral for every other. Case counts.
DeviceKind device_kind(const ArgbDevice& device);

}  // namespace halvex::argb_records
