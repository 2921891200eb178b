// In a ThreadSanitizer build the sidecar processes the tests start (the sidecar and its
// guardian) write their race reports into a folder of this test program's own, removed at its
// exit, and a report found there fails the test that started them (race_reports.hpp).
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "../platform/race_reports.hpp"

namespace {

class RaceReportFolder {
public:
    RaceReportFolder() {
        if (!halvex::test::built_with_thread_sanitizer()) return;
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarnvel-test-races-XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            // A race a started program reports would otherwise go unseen.
            ::perror("tarnvel tests: cannot create the race reports' folder");
            ::_exit(98);
        }
        root_ = pattern;
        owner_ = ::getpid();
        halvex::test::collect_race_reports(root_ / "race-reports");
    }
    ~RaceReportFolder() {
        if (root_.empty() || ::getpid() != owner_) return;
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

private:
    std::filesystem::path root_;
    pid_t owner_ = 0;
};

const RaceReportFolder folder;

}  // namespace
