#pragma once
// Reading the saved lighting configuration back onto a freshly built state.
#include <optional>
#include <string>
#include <string_view>

#include "argb/argb_config_file.hpp"
#include "platform/log_line.hpp"

namespace halvex::argb {

// The configuration a text holds, or nothing when any part of it breaks the format (the
// object or 19-value array form, member types, duplicate members, complete calibration
// entries, nesting deeper than 256, a NUL byte, a colour, mode or wire order longer than a
// command may set one). A number beyond the 32-bit float range is held to 0..1 as the setters
// would (every float member is a brightness or a gain), so that what is read is always finite
// and writes back as it was read.
std::optional<ArgbPersistentConfig> parse_argb_persistent_config(std::string_view text);

// Overlays every member present onto the state, device by device and zone by zone.
void apply_argb_persistent_config(const ArgbPersistentConfig& config, argb_records::ArgbState& state);

// Chooses the first place that exists (program folder, APPDATA, current folder), reads and
// parses it, and overlays it. A file that cannot be read or parsed leaves the state as it
// was, and no later place is tried. A file whose content cannot be used (larger than
// kMaxArgbConfigBytes, or not the format) is renamed aside ("<name>.rejected-<time>", see
// platform/file_set_aside.hpp) and the log names it, so that the next save does not replace
// what it held. Never fails.
void load_argb_config(argb_records::ArgbState& state, const ArgbConfigPlaces& places,
                      const platform::LineWriter& log = {});
void load_argb_config(argb_records::ArgbState& state);

}  // namespace halvex::argb
