#pragma once
// Hand-overs between threads that pass through a library built without ThreadSanitizer (the web
// engine letting go of a page file's bytes, handed to it on the main thread, on a thread of its
// own). The library orders the two sides with a lock of its own that the sanitizer cannot see;
// these say so in the race check's build: everything a thread wrote before handed_over(what) is
// seen by the thread that calls taken_over(what) after it. Elsewhere they compile to nothing.
// Work handed to the main thread does not pass through a library: the host's own queue orders
// it (shell/main_thread_queue.hpp).
#include "platform/sanitizer_build.hpp"

#if HALVEX_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

namespace halvex::platform {

// Called by the thread that hands `what` over, before the library takes it.
inline void handed_over([[maybe_unused]] const void* what) {
#if HALVEX_THREAD_SANITIZER
    __tsan_release(const_cast<void*>(what));
#endif
}

// Called by the thread that receives `what`, before it touches what was handed over.
inline void taken_over([[maybe_unused]] const void* what) {
#if HALVEX_THREAD_SANITIZER
    __tsan_acquire(const_cast<void*>(what));
#endif
}

}  // namespace halvex::platform
