#pragma once
// Race reports of the programs a test starts. In a build with ThreadSanitizer every program a
// test starts (the real program, the sidecar, the peers, and whatever they start in turn)
// writes its reports into one folder of the test program's world, not onto a standard error
// that a test reads or drops: TSAN_OPTIONS, with that folder as its log path, reaches each of
// them (program_run.hpp passes it on; the rest inherit it). After each test the folder is
// looked at, and a report found there fails that test with the report as its message.
#include <filesystem>
#include <string>

namespace halvex::test {

// Whether this program was built with ThreadSanitizer.
constexpr bool built_with_thread_sanitizer() {
#if defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

// In a ThreadSanitizer build: sends the race reports of every program started from now on into
// the folder (made here), and has each test fail with those found there after it (and the run,
// with those found after the last test). Once, before the first test. Elsewhere it does nothing.
void collect_race_reports(const std::filesystem::path& folder);

// The folder the started programs' race reports go to (empty outside a ThreadSanitizer build).
const std::filesystem::path& race_report_folder();

// Every report in the folder, each headed by its file's name, and the files removed; empty
// when there is none.
std::string take_race_reports();

}  // namespace halvex::test
