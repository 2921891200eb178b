#pragma once
// What stands for the console control handler: SIGINT, SIGTERM, SIGHUP and SIGQUIT are
// blocked in every thread and taken by one thread of the process. On the first of them it runs
// the handler once, then lets the signal take its default action (the process ends).
#include <functional>

namespace halvex::platform {

// Blocks the four signals in the calling thread; threads started afterwards inherit the mask.
// Call on the main thread before any other thread is started.
void block_stop_signals();

// A write to a pipe whose reader has gone (an ended sidecar) fails with EPIPE instead of
// ending the process.
void ignore_broken_pipes();

// Blocks the signals (as above) and starts the signal thread; one started before is ended
// first. A fatal error inside handler aborts the process. Throws std::system_error when the
// thread or its signal descriptor cannot be had.
void start_signal_thread(std::function<void()> handler);

// Ends the signal thread and waits for it (a handler under way is let finish; from the handler
// itself the thread is joined by a later start or stop, or at the process's exit). A signal
// that comes afterwards stays pending. For a process that ends by returning from main.
void stop_signal_thread();

}  // namespace halvex::platform
