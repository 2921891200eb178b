// The update manifest.
#include <string_view>

#include "updater/update_manifest.hpp"

// Passes the raw bytes to the manifest parser and drops its result, so only a crash or sanitizer
// report fails.
extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    (void)halvex::updater::parse_update_manifest(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
