// The page's bridge messages.
#include <string_view>

#include "shell/bridge_message.hpp"

// Passes the raw bytes, of any content and length, to the parser and drops the result, so only
// crashes count.
extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    (void)halvex::shell::parse_bridge_message(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
