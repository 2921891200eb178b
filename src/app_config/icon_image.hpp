#pragma once
// An icon as RGBA pixels, row by row, 4 bytes per pixel.
#include <cstdint>
#include <vector>

namespace halvex::app_config {

struct IconImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

}  // namespace halvex::app_config
