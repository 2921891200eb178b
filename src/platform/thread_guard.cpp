/*
 * Turns exceptions that escape a thread's body into reported fatal errors. run_guarded catches
 * them, report_fatal_error runs the installed PanicHook and writes the message to standard error,
 * and run_main_guarded then exits with 101. The hook lives in a function-local static behind its
 * own mutex. install_panic_hook also sets on_terminate, so an exception escaping an unguarded
 * thread is reported the same way.
 */
#include "platform/thread_guard.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <stdexcept>

namespace halvex::platform {
namespace {

std::mutex& hook_mutex() {
    static std::mutex m;
    return m;
}

PanicHook& hook_slot() {
    static PanicHook hook;
    return hook;
}

void write_stderr(const std::string& text) {
    // stdout is flushed first so that its buffered output appears before the error line.
    std::fflush(stdout);
    std::string line = text + "\n";
    std::size_t done = 0;
    while (done < line.size()) {
        ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
        // A raw write on the descriptor that loops over partial writes; a failed write gives up
        // without reporting.
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
}

// An exception thrown with no guard around it (a thread somebody forgot to wrap) still runs
// the hook and reports before the process ends, as on the main thread.
[[noreturn]] void on_terminate() {
    std::string message = "terminate called without an active exception";
    // current_exception_text rethrows, so it is called only when an exception is active.
    if (std::current_exception()) message = current_exception_text();
    report_fatal_error("<unnamed>", message);
    std::fflush(stdout);
    std::_Exit(101);
}

}  // namespace

PanicHook install_panic_hook(PanicHook hook) {
    std::set_terminate(on_terminate);
    std::lock_guard lock(hook_mutex());
    PanicHook previous = std::move(hook_slot());
    hook_slot() = std::move(hook);
    return previous;
}

void report_fatal_error(const std::string& thread_name, const std::string& message) noexcept {
    try {
        PanicHook hook;
        {
            std::lock_guard lock(hook_mutex());
            // The hook is copied out and run without the mutex held, so a hook that itself calls
            // install_panic_hook does not deadlock on the non-recursive mutex.
            hook = hook_slot();
        }
        if (hook) {
            try {
                hook();
            } catch (...) {
                // A failing cleanup must not hide the original error.
            }
        }
        write_stderr("[Halvex] Fatal error on thread '" + thread_name + "': " + message);
    } catch (...) {
        // If copying the hook or building the message throws, the process aborts rather than
        // letting an exception leave this noexcept function.
        std::abort();
    }
}

bool run_guarded(const std::string& thread_name, const std::function<void()>& body) noexcept {
    try {
        body();
        return true;
    } catch (...) {
        std::string message;
        try {
            message = current_exception_text();
        } catch (...) {
            message = "unknown error";
        }
        report_fatal_error(thread_name, message);
        return false;
    }
}

int run_main_guarded(const std::function<int()>& body) noexcept {
    int result = 0;
    bool ok = run_guarded("main", [&] { result = body(); });
    if (ok) return result;
    std::fflush(stdout);
    std::fflush(stderr);
    // _Exit skips atexit handlers and static destructors, so both streams are flushed by hand just
    // before it.
    std::_Exit(101);
}

void throw_failure(const std::string& message) { throw std::runtime_error(message); }

std::string current_exception_text() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an exception of unknown type";
    }
}

}  // namespace halvex::platform
