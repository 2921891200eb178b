// The lighting state: built once on first use under its lock, copies out, poisoned lock.
#include "argb/argb_state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace halvex::argb_records;

namespace halvex::argb {
namespace {

argb_hardware::HardwareScan small_scan() {
    argb_hardware::HardwareScan scan;
    scan.devices.push_back(argb_hardware::build_gpu_lighting_device("G"));
    scan.motherboard_name = "P";
    scan.ram_modules_count = 0;
    scan.gpu_name = "G";
    return scan;
}

TEST(ArgbState, FirstUseBuildsFromTheScanThenTheSavedConfiguration) {
    ArgbStatics statics;
    std::vector<std::string> calls;
    ArgbServices services;
    services.scan_lighting_hardware = [&] {
        calls.push_back("scan");
        return small_scan();
    };
    services.load_argb_config = [&](ArgbState& s) {
        calls.push_back("load");
        EXPECT_EQ(s.devices.size(), 1u);  // the saved configuration overlays the catalog
        s.global_mode = "static";
    };
    services.ensure_effect_engine = [&] { calls.push_back("engine"); };
    ArgbState s = current_argb_state(statics, services);
    EXPECT_EQ(calls, (std::vector<std::string>{"engine", "scan", "load"}));
    EXPECT_EQ(s.global_mode, "static");
    EXPECT_EQ(s.gpu_name, "G");
    EXPECT_EQ(s.motherboard_name, "P");
    EXPECT_TRUE(s.sync_all);
    EXPECT_EQ(s.backend_status, "Native Direct Hardware Engine Active");

    // A copy: changing it leaves the held state alone; later users build nothing.
    s.devices[0].name = "changed";
    EXPECT_EQ(current_argb_state(statics, services).devices[0].name, "G");
    EXPECT_EQ(calls, (std::vector<std::string>{"engine", "scan", "load", "engine"}));  // no second build
}

TEST(ArgbState, TwoConcurrentFirstUsersBuildOnce) {
    ArgbStatics statics;
    std::atomic<int> scans{0};
    ArgbServices services;
    services.scan_lighting_hardware = [&] {
        ++scans;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // widen the window for a second builder
        auto scan = small_scan();
        scan.gpu_name = "build " + std::to_string(scans.load());
        return scan;
    };
    std::string a, b;
    std::thread t1([&] { a = argb_state_to_json(current_argb_state(statics, services)); });
    std::thread t2([&] { b = argb_state_to_json(current_argb_state(statics, services)); });
    t1.join();
    t2.join();
    EXPECT_EQ(scans.load(), 1);
    EXPECT_EQ(a, b);
    EXPECT_NE(a.find("\"gpu_name\":\"build 1\""), std::string::npos);
}

TEST(ArgbState, EmptyScanStillGivesAState) {
    ArgbStatics statics;
    ArgbServices services;
    services.scan_lighting_hardware = [] { return argb_hardware::HardwareScan{}; };
    std::string json = argb_state_to_json(current_argb_state(statics, services));
    EXPECT_NE(json.find("\"devices\":[]"), std::string::npos);
}

TEST(ArgbState, PoisonedLockThrowsAFailureAndTouchesNothing) {
    ArgbStatics statics;
    std::atomic<int> scans{0};
    ArgbServices services;
    services.scan_lighting_hardware = [&] {
        ++scans;
        return small_scan();
    };
    statics.ARGB_STATE.poison_for_test();
    EXPECT_THROW(lock_argb_state(statics, services), std::runtime_error);
    EXPECT_THROW(current_argb_state(statics, services), std::runtime_error);
    EXPECT_EQ(scans.load(), 0);
}

// A build that fails leaves no state and the lock sound: the next user builds again.
TEST(ArgbState, AFailingBuildLeavesTheLockSoundForTheNext) {
    ArgbStatics statics;
    ArgbServices services;
    bool fail = true;
    services.scan_lighting_hardware = [&]() -> argb_hardware::HardwareScan {
        if (fail) throw std::runtime_error("scan failed");
        return small_scan();
    };
    EXPECT_THROW(current_argb_state(statics, services), std::runtime_error);
    EXPECT_FALSE(statics.ARGB_STATE.lock().poisoned());
    EXPECT_FALSE(statics.ARGB_STATE_BUILT.load());
    fail = false;
    EXPECT_FALSE(current_argb_state(statics, services).devices.empty());
    EXPECT_TRUE(statics.ARGB_STATE_BUILT.load());
}

TEST(ArgbState, OpenRgbConnectedFollowsWhetherAServerAnswersNow) {
    ArgbStatics statics;
    bool answers = false;
    ArgbServices services;
    services.scan_lighting_hardware = [] { return small_scan(); };
    services.openrgb_connected = [&] { return answers; };
    // The scan found no server: the first state says so.
    EXPECT_FALSE(current_argb_state(statics, services).openrgb_connected);
    answers = true;  // a server came up (the internal one started again)
    EXPECT_TRUE(current_argb_state(statics, services).openrgb_connected);
    EXPECT_TRUE(lock_argb_state(statics, services)->openrgb_connected);
    answers = false;  // and ended
    EXPECT_FALSE(current_argb_state(statics, services).openrgb_connected);
    // A rebuilt state (the rescan's) takes the answer too.
    answers = true;
    EXPECT_TRUE(build_initial_argb_state(services).openrgb_connected);
}

}  // namespace
}  // namespace halvex::argb
