// Every test in this program runs in a private world: before any test starts, every setting
// that points the program outward (outward_settings.hpp: data folders, process tree, service
// manager, hardware trees, USB HID devices, the OpenRGB and sidecar ports, the system's openrgb,
// the machine registry, the update address) is pointed into a folder of its own (removed at
// exit) or at a loopback port nothing listens on, as for the programs the tests start. Code run
// in-process (the window's set-up with its telemetry loop and first lighting build, the
// Conflict Guard, the module folder, the settings) therefore never reaches the real user's
// folders, processes, hardware or servers; tests that need other values set their own.
//
// In a ThreadSanitizer build the world also holds the folder the started programs' race
// reports go to (race_reports.hpp); a report found there after a test fails that test.
//
// The test program ends by returning from main: before the process-wide objects are
// destroyed, the threads that use them (commands, effect engine, lighting workers) are ended.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/stop_sequence.hpp"
#include "outward_settings.hpp"
#include "race_reports.hpp"

namespace {

class TestProcessWorld {
public:
    TestProcessWorld() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/halvex-test-world-XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            // Without a private folder no test may run against the real one.
            ::perror("halvex tests: cannot create a private world");
            ::_exit(98);
        }
        root_ = pattern;
        owner_ = ::getpid();
        for (const std::string& entry : halvex::test::outward_settings(root_)) {
            const auto equals = entry.find('=');
            ::setenv(entry.substr(0, equals).c_str(), entry.c_str() + equals + 1, 1);
        }
        if (halvex::test::built_with_thread_sanitizer()) {
            // This program's own sanitizer has read its options already; the programs it starts
            // read these, and a later log_path overrides an earlier one.
            race_reports_ = root_ / "race-reports";
            std::filesystem::create_directories(race_reports_);
            const char* options = std::getenv("TSAN_OPTIONS");
            std::string with_log = std::string(options ? options : "") + " log_path=" + (race_reports_ / "report").string();
            ::setenv("TSAN_OPTIONS", with_log.c_str(), 1);
        }
    }
    ~TestProcessWorld() {
        if (::getpid() != owner_) return;  // a forked child leaving through exit()
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    const std::filesystem::path& race_reports() const { return race_reports_; }

private:
    std::filesystem::path race_reports_;
    std::filesystem::path root_;
    pid_t owner_ = 0;
};

const TestProcessWorld world;

// Fails the test that has just ended with the race reports its programs wrote. Listeners hear
// of a test's end in the reverse order of their adding: this one, added after the result
// printer, adds its failure before the test's result is printed.
class RaceReportCheck : public ::testing::EmptyTestEventListener {
public:
    void OnTestEnd(const ::testing::TestInfo&) override {
        const std::string reports = halvex::test::take_race_reports();
        if (!reports.empty()) ADD_FAILURE() << "ThreadSanitizer reports from a program this test started:\n" << reports;
    }
    // A report written after the last test's end (a program still ending then) fails the run.
    void OnTestProgramEnd(const ::testing::UnitTest&) override {
        const std::string reports = halvex::test::take_race_reports();
        if (reports.empty()) return;
        std::fprintf(stderr, "ThreadSanitizer reports from a program started by the tests, after the last test:\n%s\n",
                     reports.c_str());
        std::fflush(stderr);
        std::_Exit(66);
    }
};

const bool race_report_check_added = [] {
    if (halvex::test::built_with_thread_sanitizer())
        ::testing::UnitTest::GetInstance()->listeners().Append(new RaceReportCheck);
    return true;
}();

class ThreadsEndedBeforeExit : public ::testing::Environment {
public:
    void TearDown() override { halvex::core::stop_threads_before_normal_exit(); }
};

::testing::Environment* const threads_ended_before_exit = ::testing::AddGlobalTestEnvironment(new ThreadsEndedBeforeExit);

}  // namespace

namespace halvex::test {

const std::filesystem::path& race_report_folder() { return world.race_reports(); }

std::string take_race_reports() {
    const std::filesystem::path& folder = race_report_folder();
    if (folder.empty()) return {};
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
        files.push_back(it->path());
    std::sort(files.begin(), files.end());
    std::string all;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        std::filesystem::remove(file, ec);
        if (text.str().empty()) continue;
        // A long report is cut: its first part names the race and both stacks.
        constexpr std::size_t kShown = 24000;
        all += "==== " + file.filename().string() + "\n" + text.str().substr(0, kShown) + "\n";
    }
    return all;
}

}  // namespace halvex::test
