// OpenRGB controller descriptions, in the layout of every protocol version.
#include <span>

#include "argb_hardware/openrgb_description.hpp"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the protocol version the description is read as.
    const std::span<const unsigned char> payload(data + 1, size - 1);
    (void)halvex::argb_hardware::parse_openrgb_description(payload, data[0] % 6);
    return 0;
}
