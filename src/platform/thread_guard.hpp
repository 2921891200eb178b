#pragma once
// The process-wide fatal-error hook. Every thread body and async task runs inside
// run_guarded: an exception that escapes it is a fatal error of that thread. The installed
// cleanup hook runs first (at start-up the stop sequence), then the error is reported on
// standard error and the thread's body ends; the process goes on. On the main thread
// (run_main_guarded) the process then exits with code 101.
//
//     thread.start([](const platform::OwnedThread::Control&) {
//         platform::run_guarded("telemetry", [] { ...body... });
//     });
//     runtime.spawn([] { platform::run_guarded("check_app_update", [] { ... }); });
#include <functional>
#include <string>

namespace halvex::platform {

using PanicHook = std::function<void()>;

// Installs hook as the cleanup that every fatal error runs, answering the previous one.
// Until a hook is installed a fatal error has no cleanup.
PanicHook install_panic_hook(PanicHook hook);

// Runs body; a fatal error (escaped exception) runs the hook, writes
// "[Halvex] Fatal error on thread '{thread_name}': {message}" to standard error and returns
// false. The message is the exception's what(), or "an exception of unknown type" for one
// that is not a std::exception.
bool run_guarded(const std::string& thread_name, const std::function<void()>& body) noexcept;

// For the main thread: as run_guarded, but a fatal error ends the process with exit code 101
// once the hook has run and the message is written. Answers body's result otherwise.
int run_main_guarded(const std::function<int()>& body) noexcept;

// Gives up on the work under way: throws a std::runtime_error with the message. It ends
// nothing by itself: the nearest handler takes it (a command answers it as its error, the
// telemetry cycle and the lighting state's build log it and go on), and only where none does is
// it reported by the thread's guard as above, as a fatal error of that thread.
[[noreturn]] void throw_failure(const std::string& message);

// Runs the hook of a fatal error and writes its message, without ending anything. Used by
// run_guarded and by the terminate handler for exceptions outside any guard.
void report_fatal_error(const std::string& thread_name, const std::string& message) noexcept;

// The exception being handled, as text: its what(), or "an exception of unknown type" for one
// that is not a std::exception. Only inside a catch block.
std::string current_exception_text();

}  // namespace halvex::platform
