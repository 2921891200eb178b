#pragma once
// The mainboard's product and maker, from the firmware's DMI texts.
#include <string>

#include "argb_hardware/identity_records.hpp"

namespace halvex::argb_hardware {

// <sys_root>/class/dmi/id/board_name and board_vendor, made valid UTF-8 and trimmed of
// Unicode white space. An empty, missing or oversized product gives "Motherboard" /
// "System Board"; an empty maker beside a product gives "System Board". Never fails.
BoardIdentity read_board_identity(const std::string& sys_root);

}  // namespace halvex::argb_hardware
