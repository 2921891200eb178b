// Blocks the stop signals before any shared library's initialisers run, in every program
// that links the window host. The web engine starts threads of its own while it loads; a
// thread with the stop signals unblocked would let SIGTERM or SIGINT end the process
// without the stop sequence. The signal thread receives them with sigwait as it does for
// every other thread. (A pre-initialisation entry runs only in an executable, and only when
// this object is linked: the window host refers to EARLY_STOP_SIGNAL_BLOCK to pull it in.)
#include "platform/signal_thread.hpp"

namespace halvex::shell {

extern const int EARLY_STOP_SIGNAL_BLOCK;
const int EARLY_STOP_SIGNAL_BLOCK = 1;

namespace {

void block_stop_signals_before_libraries(int, char**, char**) { platform::block_stop_signals(); }

}  // namespace

__attribute__((section(".preinit_array"), used)) static void (*const early_stop_signal_block)(int, char**, char**) =
    block_stop_signals_before_libraries;

}  // namespace halvex::shell
