#pragma once
// The scan's OpenRGB step: the devices an OpenRGB server drives, one lighting device per
// controller in controller order (each with its openrgb_index), or nothing when no server
// answers or it reports none.
#include <functional>
#include <optional>
#include <vector>

#include "argb_records/argb_state_records.hpp"
#include "argb_hardware/openrgb_link.hpp"

namespace halvex::argb_hardware {

using OpenRgbDevices = std::optional<std::vector<argb_records::ArgbDevice>>;  // never an empty list
using EnumerateOpenRgbDevices = std::function<OpenRgbDevices()>;

// The enumeration of a build without an OpenRGB client: no server ever answers.
OpenRgbDevices enumerate_without_openrgb_server();

// Asks the server for its controllers and each one's description, every request on a
// connection of its own (the cached connection of the senders is never touched). When
// nothing answers it asks for the internal server and retries for about nine seconds (and
// tells the link the schedule went unanswered); a server that answers that it has no
// controllers is noted as such (OpenRgbServerTrack::listed_none_epoch). Whatever the server
// declares or however slowly it answers, the link's scan limits bound the controllers asked
// for, the time from the count to the last description, and the bytes of all descriptions; the
// controllers read before a limit was reached are kept.
OpenRgbDevices enumerate_openrgb_devices(const OpenRgbLink& link);
OpenRgbDevices enumerate_openrgb_devices();

class OpenRgbClient;

// Reads the server's controllers again on the connection the client holds, one request after
// the other (OpenRgbClient::ask_on_held_connection), within the same limits: no connection is
// made for it. Nothing when no connection is held, or any request on it fails (the server then
// is, or goes, the connection watch's to follow). Leaves the record of what the catalog was
// read from as it was. `none_described`, when given, is set when the server answered that it has
// no controllers (nothing is answered then too).
OpenRgbDevices reread_openrgb_devices(OpenRgbClient& client, bool* none_described = nullptr);
OpenRgbDevices reread_openrgb_devices(bool* none_described = nullptr);

// A description larger than this, or smaller than 8 bytes, skips its controller.
inline constexpr std::uint32_t MAX_OPENRGB_DESCRIPTION_BYTES = 100000;

}  // namespace halvex::argb_hardware
