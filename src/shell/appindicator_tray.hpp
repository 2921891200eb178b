#pragma once
// The tray on current Linux desktops: a StatusNotifierItem through libayatana-appindicator.
// The desktop reports menu choices only; icon clicks are not reported to the program.
#include <functional>
#include <memory>

#include "shell/main_thread_queue.hpp"
#include "shell/tray.hpp"

namespace halvex::shell {

// Menu choices are handed to the main thread through post (their handler runs outside the
// library's dispatch). nullptr when the program was built without the library.
std::unique_ptr<TrayHost> make_appindicator_tray(PostToMain post);

}  // namespace halvex::shell
