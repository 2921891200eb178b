#pragma once
// The fake SDK server with a resizable LED strip, and a link to it for the client tests: no
// reconnect retries, and I/O time-outs wide enough for a loaded machine.
#include <chrono>
#include <cstdint>
#include <vector>

#include "../peers/fake_openrgb/fake_openrgb_server.hpp"
#include "argb_hardware/openrgb_link.hpp"

namespace halvex::test {

inline fake_openrgb::ControllerSpec strip_controller(std::uint32_t leds) {
    fake_openrgb::ControllerSpec c;
    c.type = 4;
    c.name = "Strip";
    c.zones = {fake_openrgb::ZoneSpec("Strip", 1, 1, 120, leds)};
    return c;
}

inline fake_openrgb::Options server_layout(std::vector<fake_openrgb::ControllerSpec> controllers, std::uint16_t port = 0) {
    fake_openrgb::Options o;
    o.port = port;
    o.controllers = std::move(controllers);
    return o;
}

inline argb_hardware::OpenRgbLink link_without_retries(std::uint16_t port) {
    argb_hardware::OpenRgbLink link;
    link.port = port;
    link.timings.retry_attempts = 0;
    link.timings.handshake_io = link.timings.request_io = std::chrono::milliseconds(5000);
    return link;
}

}  // namespace halvex::test
