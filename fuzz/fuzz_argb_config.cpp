// The lighting configuration reader; every text it accepts must write out as a text it accepts
// again, and that text must write out unchanged.
#include <cstdlib>
#include <string>

#include "argb/argb_config_reader.hpp"

using namespace halvex::argb;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto read = parse_argb_persistent_config(text);
    if (!read) return 0;
    const std::string written = serialize_argb_persistent_config(*read);
    auto reread = parse_argb_persistent_config(written);
    if (!reread || serialize_argb_persistent_config(*reread) != written) std::abort();
    return 0;
}
