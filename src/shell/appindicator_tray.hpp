#pragma once
// The tray on current Linux desktops: a StatusNotifierItem through libayatana-appindicator.
// The desktop reports menu choices only; icon clicks are not reported to the program.
#include <functional>
#include <memory>

#include "shell/tray.hpp"

namespace halvex::shell {

// Hands a menu choice to the main thread's posted work (the handler runs outside the
// library's dispatch).
using PostToMain = std::function<void(std::function<void()>)>;

// nullptr when the program was built without the library.
std::unique_ptr<TrayHost> make_appindicator_tray(PostToMain post);

}  // namespace halvex::shell
