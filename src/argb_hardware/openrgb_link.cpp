#include "argb_hardware/openrgb_link.hpp"

#include <charconv>
#include <thread>

#include "argb_hardware/openrgb_server_launch.hpp"

namespace halvex::argb_hardware {

void OpenRgbLink::pause(milliseconds d) const {
    if (sleep) sleep(d);
    else std::this_thread::sleep_for(d);
}

std::uint16_t openrgb_port(const platform::EnvLookup& env) {
    if (auto text = env("HALVEX_OPENRGB_PORT")) {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
        if (ec == std::errc() && end == text->data() + text->size() && value >= 1 && value <= 65535)
            return static_cast<std::uint16_t>(value);
    }
    return 6742;
}

OpenRgbLink process_openrgb_link() {
    OpenRgbLink link;
    link.port = openrgb_port();
    link.start_server = [] { start_openrgb_server(); };
    return link;
}

}  // namespace halvex::argb_hardware
