// The sidecar's command lines.
#include <string_view>

#include "input_command.hpp"

// Passes the raw bytes as one command line and drops the parsed result; only a crash fails.
extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    (void)tarnvel::parse_input_line(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
