#pragma once
// The process's fatal-error hook replaced for one scope (the previous one is put back), so that
// a test sees whether a failure was reported as fatal (at start-up the hook is the stop
// sequence).
#include <utility>

#include "platform/thread_guard.hpp"

namespace halvex::test {

struct ScopedPanicHook {
    platform::PanicHook previous;
    explicit ScopedPanicHook(platform::PanicHook hook) : previous(platform::install_panic_hook(std::move(hook))) {}
    ~ScopedPanicHook() { platform::install_panic_hook(std::move(previous)); }
    ScopedPanicHook(const ScopedPanicHook&) = delete;
    ScopedPanicHook& operator=(const ScopedPanicHook&) = delete;
};

}  // namespace halvex::test
