// In a ThreadSanitizer build the sidecar processes the tests start (the sidecar and its
// guardian) write their race reports into a folder of this test program's own, removed at its
// exit, and a report found there fails the test that started them (race_reports.hpp).
#include <memory>

#include "../platform/program_temp_folder.hpp"
#include "../platform/race_reports.hpp"

namespace {

// A race a started program reports would otherwise go unseen.
const auto folder = [] {
    std::unique_ptr<halvex::test::ProgramTempFolder> made;
    if (halvex::test::built_with_thread_sanitizer()) {
        made = std::make_unique<halvex::test::ProgramTempFolder>("tarnvel-test-races",
                                                                 "tarnvel tests: cannot create the race reports' folder");
        halvex::test::collect_race_reports(made->path() / "race-reports");
    }
    return made;
}();

}  // namespace
