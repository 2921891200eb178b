#pragma once
// The web engine allocates from the C library's heap rather than its own, in this process and
// in the web process it starts.
//
// The engine's own heap keeps a scavenger thread in each process that uses it. While the page
// changes once a second that thread never goes to sleep: it wakes about ten times a second to
// hand pages back to the system. In the shown window the engine's heap costs about a sixth of
// what the window costs in all; the C library's heap holds some 10 MB more in the web process.
//
// The engine's own heap also guards against hostile pages (caged and type-segregated
// allocations). The web view shows only this program's own page, and its navigation stays on
// it, so that guard has nothing to guard here. A value the user set is left as it is.
//
// The engine reads its choice from the environment once, at its first allocation, and in this
// process that comes while the libraries load: so the program starts itself again, at once,
// with the variable set (a start of the libraries, some 20 ms). The web process inherits it.
namespace halvex::shell {

// Call first thing in main, with main's argv. Returns in the restarted program, or when the
// restart failed (then the web process still gets the C library's heap).
void use_the_system_heap_in_the_web_engine(char* const* argv);

}  // namespace halvex::shell
