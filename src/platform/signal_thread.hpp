#pragma once
// What stands for the console control handler: SIGINT, SIGTERM, SIGHUP and SIGQUIT are
// blocked in every thread and taken by one thread with sigwait. On the first of them it runs
// the handler once, then lets the signal take its default action (the process ends).
#include <functional>

namespace halvex::platform {

// Blocks the four signals in the calling thread; threads started afterwards inherit the mask.
// Call on the main thread before any other thread is started.
void block_stop_signals();

// A write to a pipe whose reader has gone (an ended sidecar) fails with EPIPE instead of
// ending the process.
void ignore_broken_pipes();

// Blocks the signals (as above) and starts the detached signal thread. A fatal error inside
// handler aborts the process.
void start_signal_thread(std::function<void()> handler);

}  // namespace halvex::platform
