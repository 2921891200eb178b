#include <gtest/gtest.h>

#include <filesystem>

#include "fan_controller.hpp"
#include "fixture_tree.hpp"

namespace tarnvel {
namespace {

using testing::read_attribute;

struct FanFiles {
    testing::FixtureTree tree{"desktop"};
    std::filesystem::path chip = testing::desktop_board_chip(tree);
    FanControlFiles fan(int n) const {
        return {"fan" + std::to_string(n), (chip / ("pwm" + std::to_string(n))).string(),
                (chip / ("pwm" + std::to_string(n) + "_enable")).string()};
    }
    std::string pwm(int n) const { return read_attribute(chip / ("pwm" + std::to_string(n))); }
    std::string enable(int n) const { return read_attribute(chip / ("pwm" + std::to_string(n) + "_enable")); }
};

TEST(FanController, DutyFromPercent) {
    std::pair<int, int> cases[] = {{0, 0}, {40, 102}, {50, 128}, {100, 255}, {-5, 0}, {150, 255}, {1, 3}};
    for (auto [percent, duty] : cases) EXPECT_EQ(duty_from_percent(percent), duty) << percent;
}

TEST(FanController, ManualThenAutoRestoresModeAndDuty) {
    FanFiles files;
    FanController controller;
    std::string error;
    ASSERT_TRUE(controller.set_manual(files.fan(2), 40, &error)) << error;
    EXPECT_EQ(files.enable(2), "1");
    EXPECT_EQ(files.pwm(2), "102");
    ASSERT_TRUE(controller.set_manual(files.fan(2), 75, &error)) << error;
    EXPECT_EQ(files.pwm(2), "191");
    ASSERT_TRUE(controller.set_auto(files.fan(2), &error)) << error;
    EXPECT_EQ(files.enable(2), "5");   // the mode it had before the first manual command
    EXPECT_EQ(files.pwm(2), "153");
    EXPECT_EQ(controller.touched_count(), 0u);
}

TEST(FanController, AutoOnAnUntouchedFanChangesNothing) {
    FanFiles files;
    FanController controller;
    EXPECT_TRUE(controller.set_auto(files.fan(4), nullptr));
    EXPECT_EQ(files.enable(4), "1");
    EXPECT_EQ(files.pwm(4), "77");
}

TEST(FanController, RestoreAllAndDestructionHandBackEveryTouchedFan) {
    FanFiles files;
    {
        FanController controller;
        ASSERT_TRUE(controller.set_manual(files.fan(1), 0, nullptr));
        ASSERT_TRUE(controller.set_manual(files.fan(4), 100, nullptr));
        EXPECT_EQ(files.pwm(1), "0");
        EXPECT_EQ(files.pwm(4), "255");
        controller.restore_all();
        EXPECT_EQ(files.enable(1), "5");
        EXPECT_EQ(files.pwm(1), "128");
        EXPECT_EQ(files.enable(4), "1");  // it was already manual
        EXPECT_EQ(files.pwm(4), "77");
        ASSERT_TRUE(controller.set_manual(files.fan(3), 20, nullptr));
    }
    EXPECT_EQ(files.enable(3), "5");
    EXPECT_EQ(files.pwm(3), "255");
}

TEST(FanController, AFanWhoseFilesCannotBeWrittenIsLeftAsItWas) {
    FanFiles files;
    // A folder in place of the duty file cannot be opened for writing, even by root.
    std::filesystem::remove(files.chip / "pwm1");
    std::filesystem::create_directory(files.chip / "pwm1");
    FanController controller;
    std::string error;
    EXPECT_FALSE(controller.set_manual(files.fan(1), 40, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(files.enable(1), "5");
    EXPECT_EQ(controller.touched_count(), 0u);
}

}  // namespace
}  // namespace tarnvel
