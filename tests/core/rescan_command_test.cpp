// The command rescan_argb_hardware through the dispatcher, on the process's lighting state
// with the machine's services replaced.
#include <gtest/gtest.h>

#include <future>

#include "argb/argb_state.hpp"
#include "argb/lighting_rescan.hpp"
#include "command_test_support.hpp"
#include "core/command_thread.hpp"
#include "core/setup_app.hpp"

using halvex::test::call;
using nlohmann::json;

namespace {

// Replaces the process's lighting and rescan services for one test and puts them back.
struct ScopedLightingFakes {
    // Member initializers run before the constructor body replaces the services, so these are the
    // originals, which the destructor puts back.
    halvex::argb::ArgbServices saved_argb = halvex::argb::process_argb_services();
    halvex::argb::RescanServices saved_rescan = halvex::argb::process_rescan_services();
    // Each fake appends its tag here, so a test can check both which services ran and in what
    // order.
    std::vector<std::string> calls;

    // installed is what the fake module_installed reports, and it decides which rescan path the
    // command takes.
    explicit ScopedLightingFakes(bool installed) {
        auto& argb = halvex::argb::process_argb_services();
        // The scan answers gpu_name "scanned", while held() stores "held", so a test can tell
        // whether a state came from the scan or from storage.
        argb.scan_lighting_hardware = [this] {
            calls.push_back("scan");
            halvex::argb_hardware::HardwareScan scan;
            scan.gpu_name = "scanned";
            return scan;
        };
        // A no-op, so no configuration file is read during the test.
        argb.load_argb_config = [](halvex::argb_records::ArgbState&) {};
        argb.ensure_effect_engine = [this] { calls.push_back("engine"); };
        // Both save services log "save". Because neither expected sequence below contains it, the
        // rescan is shown to save nothing.
        argb.spawn_config_save = [this](const halvex::argb_records::ArgbState&) { calls.push_back("save"); };
        argb.save_argb_config = [this](const halvex::argb_records::ArgbState&) { calls.push_back("save"); };
        argb.push_state_to_hardware = [this](const halvex::argb_records::ArgbState&) { calls.push_back("push"); };
        auto& rescan = halvex::argb::process_rescan_services();
        rescan.module_installed = [installed] { return installed; };
        rescan.stop_conflicting_services = [this] { calls.push_back("stop services"); };
        rescan.kill_conflicting_processes = [this] {
            calls.push_back("kill processes");
            return std::vector<std::string>{};
        };
        rescan.reset_openrgb_custom_modes = [this] { calls.push_back("reset modes"); };
        // Log output is recorded as "log", which also never appears in the expected sequences.
        rescan.out = [this](std::string_view) { calls.push_back("log"); };
        *halvex::argb::argb_statics().ARGB_STATE.lock() = held();
    }
    ~ScopedLightingFakes() {
        halvex::argb::process_argb_services() = saved_argb;
        halvex::argb::process_rescan_services() = saved_rescan;
    }
    // A recognisable stored state; its thermal colour "#FF3300" differs from the "#00E6FF" a
    // rescan with the module answers.
    static halvex::argb_records::ArgbState held() {
        halvex::argb_records::ArgbState s;
        s.gpu_name = "held";
        s.current_thermal_color = "#FF3300";
        return s;
    }
};

// Without the module, the reply shows the scanned hardware but is not stored: get_argb_state
// answers the same body before and after, still naming "held".
TEST(RescanCommand, WithoutTheModuleTheReplySaysSoAndTheHeldStateStays) {
    ScopedLightingFakes fakes(false);
    auto before = call("get_argb_state", json::object());
    ASSERT_TRUE(before.ok);
    auto reply = call("rescan_argb_hardware", json::object());
    ASSERT_TRUE(reply.ok) << reply.body;
    json state = json::parse(reply.body);
    EXPECT_EQ(state["backend_status"], "ARGB Module Not Installed");
    EXPECT_EQ(state["openrgb_connected"], false);
    EXPECT_EQ(state["gpu_name"], "scanned");
    auto after = call("get_argb_state", json::object());
    EXPECT_EQ(after.body, before.body);
    EXPECT_EQ(json::parse(after.body)["gpu_name"], "held");
}

// With the module, the rescan stops services and kills processes before starting the engine and
// scanning, and it pushes only after the scan. The reply is then what get_argb_state returns.
TEST(RescanCommand, WithTheModuleTheNewStateIsAnsweredStoredAndPushed) {
    ScopedLightingFakes fakes(true);
    auto reply = call("rescan_argb_hardware", json::object());
    ASSERT_TRUE(reply.ok) << reply.body;
    json state = json::parse(reply.body);
    EXPECT_EQ(state["backend_status"], "Native Direct Hardware Engine Active");
    EXPECT_EQ(state["current_thermal_color"], "#00E6FF");
    EXPECT_EQ(state["gpu_name"], "scanned");
    EXPECT_EQ(fakes.calls, (std::vector<std::string>{"stop services", "kill processes", "engine", "reset modes",
                                                     "scan", "push"}));
    auto after = call("get_argb_state", json::object());
    EXPECT_EQ(after.body, reply.body);
}

}  // namespace

namespace {

// Occupies the lighting command thread with a blocking task, so the test can show that the tray
// action only queues the rescan instead of running it on the calling thread.
TEST(RescanCommand, TheTrayItemRunsTheRescanOnTheLightingCommandThreadAndDropsTheState) {
    ScopedLightingFakes fakes(true);
    // Hold the lighting command thread: the tray item must come back at once, the rescan
    // waiting its turn behind the lighting commands.
    std::promise<void> release;
    std::promise<void> holding;
    // The task signals that it has started, then blocks until the test releases it.
    halvex::core::lighting_command_thread().post([&] {
        holding.set_value();
        release.get_future().wait();
    });
    // Waiting until the blocker runs ensures the rescan posted next queues behind it rather than
    // ahead of it.
    holding.get_future().wait();
    halvex::core::default_tray_actions().rescan();
    // No fake has run yet, so rescan() returned while the rescan still waited.
    EXPECT_TRUE(fakes.calls.empty());
    release.set_value();
    std::promise<void> after_rescan;
    // Posted after the rescan, this task completing shows the rescan has finished, given that the
    // thread runs posts in order.
    halvex::core::lighting_command_thread().post([&] { after_rescan.set_value(); });
    // A 60-second bound turns a stuck thread into a failure instead of a hang.
    ASSERT_EQ(after_rescan.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(fakes.calls, (std::vector<std::string>{"stop services", "kill processes", "engine", "reset modes",
                                                     "scan", "push"}));
    // The stored lighting state now holds the scanned hardware.
    EXPECT_EQ((*halvex::argb::argb_statics().ARGB_STATE.lock())->gpu_name, "scanned");
}

}  // namespace
