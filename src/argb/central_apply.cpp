#include "argb/central_apply.hpp"

namespace halvex::argb {

void push_state_to_hardware(const ArgbState&) {
    // CENTRAL APPLY: the rendering and the OpenRGB and HID sends are not built yet; until
    // then a push sends nothing. The setters already call it at the point where it sends.
}

}  // namespace halvex::argb
