#pragma once
// Starting the internal OpenRGB server: headless, from the lighting module, at most once per
// run and only when nothing answers on the SDK port. It is never waited for; callers that
// need it retry their connects.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "argb_hardware/openrgb_link.hpp"
#include "argb_hardware/openrgb_server_slot.hpp"
#include "platform/log_line.hpp"

namespace halvex::argb_hardware {

inline constexpr const char* OPENRGB_EXE_MISSING_LINE =
    "[ARGB Engine] OpenRGB executable not present. Modular install required.";

// What a start looks at; the process's own from process_openrgb_server_launch().
struct OpenRgbServerLaunch {
    std::function<bool()> module_installed;
    std::function<std::optional<std::filesystem::path>()> find_exe;
    std::string host = "127.0.0.1";
    std::uint16_t port = 6742;
    milliseconds probe_timeout{50};
    platform::LineWriter out;  // standard output
    platform::LineWriter err;  // standard error
};

OpenRgbServerLaunch process_openrgb_server_launch();

// The arguments after the executable's path: --server --server-port <port> --profile Halvex.
std::vector<std::string> openrgb_server_arguments(std::uint16_t port);

void start_openrgb_server(OpenRgbServerStatics& statics, const OpenRgbServerLaunch& launch);
void start_openrgb_server();

}  // namespace halvex::argb_hardware
