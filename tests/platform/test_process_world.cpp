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

#include <string>

#include "core/stop_sequence.hpp"
#include "outward_settings.hpp"
#include "program_temp_folder.hpp"
#include "race_reports.hpp"

namespace {

class TestProcessWorld {
public:
    TestProcessWorld() {
        for (const std::string& entry : halvex::test::outward_settings(root_.path())) {
            const auto equals = entry.find('=');
            ::setenv(entry.substr(0, equals).c_str(), entry.c_str() + equals + 1, 1);
        }
        halvex::test::collect_race_reports(root_.path() / "race-reports");
    }

private:
    // Without a private folder no test may run against the real one.
    halvex::test::ProgramTempFolder root_{"halvex-test-world", "halvex tests: cannot create a private world"};
};

const TestProcessWorld world;

class ThreadsEndedBeforeExit : public ::testing::Environment {
public:
    void TearDown() override { halvex::core::stop_threads_before_normal_exit(); }
};

::testing::Environment* const threads_ended_before_exit = ::testing::AddGlobalTestEnvironment(new ThreadsEndedBeforeExit);

}  // namespace
