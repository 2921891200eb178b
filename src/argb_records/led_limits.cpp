#include "argb_records/led_limits.hpp"

namespace halvex::argb_records {

std::string bounded_name(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return std::string(text);
    std::size_t end = max_bytes;
    // Back off over continuation bytes (10xxxxxx) so that no character is cut in two.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end));
}

}  // namespace halvex::argb_records
