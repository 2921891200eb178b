#pragma once
// What the machine tells the catalog about itself: the board and its memory modules.
#include <cstdint>
#include <string>
#include <vector>

namespace halvex::argb_hardware {

struct BoardIdentity {
    std::string product = "Motherboard";        // never empty
    std::string manufacturer = "System Board";  // never empty
};

struct RamModule {
    std::string name;
    std::uint32_t led_count = 8;
};

// The two modules that stand in until the memory-module query has answered.
std::vector<RamModule> default_ram_modules();

}  // namespace halvex::argb_hardware
