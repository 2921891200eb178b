#pragma once
// A stand-in for USB HID that whole-program tests point the program at, so that no test ever
// reaches a real device: HALVEX_HID_DEVICES names a text file listing the devices, one
// "vvvv:pppp path" per line (hexadecimal ids); every report sent is appended to "<file>.sent" as
// one line, "path hex-bytes". A missing or empty file lists no device.
#include <filesystem>
#include <memory>

#include "platform/hid_transport.hpp"

namespace halvex::platform {

std::unique_ptr<HidTransport> make_recorded_hid_transport(std::filesystem::path devices_file);

// The process's transport: the recorded stand-in when HALVEX_HID_DEVICES is set, else hidapi.
HidTransport& process_hid_transport();

}  // namespace halvex::platform
