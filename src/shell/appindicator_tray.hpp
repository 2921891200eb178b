#pragma once
// The tray on current Linux desktops: a StatusNotifierItem through libayatana-appindicator.
// The desktop reports menu choices only; icon clicks are not reported to the program.
#include <memory>

#include "shell/tray.hpp"

namespace halvex::shell {

// nullptr when the program was built without the library.
std::unique_ptr<TrayHost> make_appindicator_tray();

}  // namespace halvex::shell
