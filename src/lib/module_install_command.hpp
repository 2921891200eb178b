#pragma once
// download_and_install_argb_module as the page reaches it: the installer run with the
// program's own pieces (events through the shell, the module folder and its status, the
// OpenRGB server stop, verified HTTPS downloads, the rescan).
#include "lib/invoke_handler.hpp"

namespace halvex::shell {
class App;
}

namespace halvex::lib {

// One run on the calling task; a request while another runs is answered at once with an error.
CommandReply download_and_install_argb_module(shell::App& app);

}  // namespace halvex::lib
