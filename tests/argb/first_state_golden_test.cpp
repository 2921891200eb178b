// The whole first state of the fixture machine, byte for byte.
#include <gtest/gtest.h>

#include "fixture_machine.hpp"

namespace halvex::argb {
namespace {

using testing::FixtureMachine;

TEST(FirstArgbState, FixtureMachineMatchesTheGoldenFile) {
    FixtureMachine machine;
    argb_hardware::HardwareScanStatics hardware;
    ArgbStatics statics;
    // The scan goes through the fixture's services into `hardware`, and no configuration file is
    // read, so the state holds only what the scan and the defaults give.
    const std::string json = argb_state_to_json(current_argb_state(statics, machine.services(hardware)));
    const std::string golden = testing::read_file(testing::kGoldenDir + "/first_state.json");
    // A non-empty HALVEX_UPDATE_GOLDEN rewrites the golden file with this run's output, but
    // `golden` was read above, so this run still compares against the old bytes.
    if (const char* update = std::getenv("HALVEX_UPDATE_GOLDEN"); update && *update)
        std::ofstream(testing::kGoldenDir + "/first_state.json", std::ios::binary) << json;
    EXPECT_EQ(json, golden);
    // The parts the eye checks first.
    EXPECT_EQ(json.rfind(R"({"sync_all":true,"global_mode":"thermal_aura","global_color":"#00E6FF",)"
                         R"("global_brightness":1.0,"global_speed":5,"channel_order":"RGB","r_gain":1.0,)",
                         0),
              0u);
    EXPECT_NE(json.find(R"("openrgb_connected":true,"backend_status":"Native Direct Hardware Engine Active",)"
                        R"("current_thermal_color":"#00E6FF","motherboard_name":"P","ram_modules_count":2,)"
                        R"("gpu_name":"G"})"),
              std::string::npos);
    EXPECT_NE(json.find(R"({"id":"mobo-controller","name":"P ARGB Controller","category":"motherboard",)"
                        R"("vendor":"M",)"),
              std::string::npos);
    // Both forms must appear: a physical device without an OpenRGB index, serialised as null, and
    // another at index 0.
    EXPECT_NE(json.find(R"("is_physical":true,"openrgb_index":null,)"), std::string::npos);
    EXPECT_NE(json.find(R"("is_physical":true,"openrgb_index":0,)"), std::string::npos);
}

}  // namespace
}  // namespace halvex::argb
