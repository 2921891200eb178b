#pragma once
// Makes sure descriptors 0, 1 and 2 are open (on /dev/null when we were started without
// them), so that no file, pipe or pidfd we open later takes their place.
namespace halvex::platform {

void ensure_standard_streams();

}  // namespace halvex::platform
