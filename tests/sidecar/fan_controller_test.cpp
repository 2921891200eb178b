/*
 * Tests FanController against a private copy of the desktop fixture's monitor chip. A manual
 * command sets a fan's enable file to 1 and writes a duty computed from a percentage. Automatic
 * mode, restore_all or destruction put back the enable mode and duty the fan had before its first
 * manual command. A RestoreGuardian is told to hold each fan's originals before any file changes
 * and to release them when the fan is handed back. run_restore_guardian puts back whatever is
 * still held once its pipe input ends.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>

#include "fan_controller.hpp"
#include "fixture_tree.hpp"

namespace tarnvel {
namespace {

using testing::read_attribute;

// Bundles a fresh fixture copy with fan-file helpers; tree is declared first so that chip can be
// computed from it in member order.
struct FanFiles {
    testing::FixtureTree tree{"desktop"};
    std::filesystem::path chip = testing::desktop_board_chip(tree);
    // Builds the id, duty path and enable path for fan n, e.g. n = 2 gives fan2, .../pwm2 and
    // .../pwm2_enable.
    FanControlFiles fan(int n) const {
        return {"fan" + std::to_string(n), (chip / ("pwm" + std::to_string(n))).string(),
                (chip / ("pwm" + std::to_string(n) + "_enable")).string()};
    }
    std::string pwm(int n) const { return read_attribute(chip / ("pwm" + std::to_string(n))); }
    std::string enable(int n) const { return read_attribute(chip / ("pwm" + std::to_string(n) + "_enable")); }
};

TEST(FanController, DutyFromPercent) {
    // Expected duties are the percentage scaled to 0..255 and rounded, with out-of-range input
    // clamped: 40 gives 102, 50 gives 127.5 rounded to 128, 1 gives 2.55 rounded to 3, -5 gives 0
    // and 150 gives 255.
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
    // A second manual command only rewrites the duty: 75 percent gives 191.25, so 191.
    ASSERT_TRUE(controller.set_manual(files.fan(2), 75, &error)) << error;
    EXPECT_EQ(files.pwm(2), "191");
    ASSERT_TRUE(controller.set_auto(files.fan(2), &error)) << error;
    EXPECT_EQ(files.enable(2), "5");   // the mode it had before the first manual command
    // 153 is fan2's starting duty, so the values recorded at the first command come back, not
    // those of the second command.
    EXPECT_EQ(files.pwm(2), "153");
    // Handing a fan back drops it from the touched set.
    EXPECT_EQ(controller.touched_count(), 0u);
}

TEST(FanController, AutoOnAnUntouchedFanChangesNothing) {
    FanFiles files;
    FanController controller;
    // A null error pointer is accepted; fan4 starts in manual mode at duty 77 and is left exactly
    // so.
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
        // restore_all returns fan1 to its starting 5/128 and fan4 to 1/77, the values read before
        // each fan's first manual command.
        controller.restore_all();
        EXPECT_EQ(files.enable(1), "5");
        EXPECT_EQ(files.pwm(1), "128");
        EXPECT_EQ(files.enable(4), "1");  // it was already manual
        EXPECT_EQ(files.pwm(4), "77");
        // fan3 is touched after restore_all, so only the destructor at the end of this scope can
        // hand it back.
        ASSERT_TRUE(controller.set_manual(files.fan(3), 20, nullptr));
    }
    // fan3's starting mode 5 and duty 255 are back once the controller is gone.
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
    // The failed write must leave the enable file untouched and record nothing, so no later
    // restore acts on this fan.
    EXPECT_FALSE(controller.set_manual(files.fan(1), 40, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(files.enable(1), "5");
    EXPECT_EQ(controller.touched_count(), 0u);
}

}  // namespace
}  // namespace tarnvel

namespace tarnvel {
namespace {

// Logs every hold and release call and runs on_hold inside hold, so a test can inspect the fan
// files at that moment.
struct RecordingGuardian : RestoreGuardian {
    std::vector<std::string> calls;
    std::function<void()> on_hold;
    bool hold(const FanOriginal& original) override {
        calls.push_back("hold " + original.fan.id + " " + original.enable + "/" + original.duty);
        if (on_hold) on_hold();
        return true;
    }
    // Only the file name of the released duty path is logged, keeping the expected list
    // independent of the temporary folder.
    void release(const std::string& pwm_path) override {
        calls.push_back("release " + std::filesystem::path(pwm_path).filename().string());
    }
};

TEST(FanController, TheGuardianHoldsTheOriginalsBeforeAnyFileChanges) {
    FanFiles files;
    RecordingGuardian guardian;
    std::string seen_at_hold;
    // Reading the files inside hold shows whether they were still unchanged when the originals
    // were handed over.
    guardian.on_hold = [&] { seen_at_hold = files.enable(2) + "/" + files.pwm(2); };
    FanController controller(&guardian);
    ASSERT_TRUE(controller.set_manual(files.fan(2), 40, nullptr));
    ASSERT_TRUE(controller.set_manual(files.fan(2), 60, nullptr));
    // 5/153 is fan2's state before any write, so hold ran first; the second manual command did not
    // hold again.
    EXPECT_EQ(seen_at_hold, "5/153");
    ASSERT_TRUE(controller.set_auto(files.fan(2), nullptr));
    ASSERT_TRUE(controller.set_manual(files.fan(1), 10, nullptr));
    controller.restore_all();
    // Exactly one hold per fan on its first manual command, and one release when set_auto or
    // restore_all hands it back.
    EXPECT_EQ(guardian.calls,
              (std::vector<std::string>{"hold fan2 5/153", "release pwm2", "hold fan1 5/128", "release pwm1"}));
}

TEST(RestoreGuardian, RestoresWhatItStillHoldsWhenItsInputEnds) {
    FanFiles files;
    // The sidecar's side of the pipe: two fans held, one released again, then the sidecar "dies".
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Builds a hold line as the guardian reads it: tab-separated id, duty path, enable path, duty
    // and enable, with the duty before the mode.
    auto held = [&](int n, const char* enable, const char* duty) {
        auto fan = files.fan(n);
        return "hold\t" + fan.id + "\t" + fan.pwm_path + "\t" + fan.enable_path + "\t" + duty + "\t" + enable + "\n";
    };
    // The release line names the fan by its duty path; the trailing unparseable line must not make
    // the guardian fail.
    std::string lines = held(1, "5", "128") + held(2, "5", "153") + "release\t" + files.fan(1).pwm_path + "\n" +
                        "garbage line\n";
    // Closing the write end gives the reader end of input, which is what starts the restore.
    ASSERT_EQ(::write(fds[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    ::close(fds[1]);
    // Puts both fans in manual mode at duty 0 so that any restore shows in the files.
    testing::write_file(files.chip / "pwm1", "0\n");
    testing::write_file(files.chip / "pwm1_enable", "1\n");
    testing::write_file(files.chip / "pwm2", "0\n");
    testing::write_file(files.chip / "pwm2_enable", "1\n");
    // Returns 0 despite the garbage line.
    EXPECT_EQ(run_restore_guardian(fds[0]), 0);
    ::close(fds[0]);
    EXPECT_EQ(files.pwm(2), "153");
    EXPECT_EQ(files.enable(2), "5");
    EXPECT_EQ(files.pwm(1), "0");  // released: the sidecar had handed it back itself
    EXPECT_EQ(files.enable(1), "1");
}

}  // namespace
}  // namespace tarnvel
