// The lighting configuration's saves that go wrong: a destination that cannot be written is
// named, and without a save thread the callers write in the order of their states.
#include "argb/argb_config_writer.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "fixture_machine.hpp"

using namespace halvex::argb_records;

namespace halvex::argb {
namespace {

namespace fs = std::filesystem;
using Places = testing::ConfigPlacesTree;

TEST(ArgbConfigSave, EachDestinationThatCannotBeWrittenIsNamed) {
    Places p;
    // A link to a folder where the file should be (a folder itself would be moved aside).
    fs::create_directories(p.tree.path("elsewhere"));
    fs::create_symlink(p.tree.path("elsewhere"), p.tree.path("app/argb_config.json"));
    const auto failures = save_argb_config(ArgbState{}, p.places);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].rfind("cannot save " + p.tree.path("app/argb_config.json") + ": ", 0), 0u)
        << failures[0];
    EXPECT_FALSE(p.appdata_file().empty());
    EXPECT_FALSE(p.current_file().empty());
    Places good;
    EXPECT_TRUE(save_argb_config(ArgbState{}, good.places).empty());
}

ArgbState state_named(const std::string& mode) {
    ArgbState s;
    s.global_mode = mode;
    return s;
}

TEST(ConfigSaveWorker, WithoutAThreadTheNewerStateIsWrittenLastAndTheLackIsLogged) {
    std::promise<void> first_entered, release_first;
    auto released = release_first.get_future().share();
    std::mutex m;
    std::vector<std::string> finished;  // the states in the order their writes ended
    std::vector<std::string> log;
    ConfigSaveWorker worker(
        [&](const ArgbState& s) {
            if (s.global_mode == "older") {
                first_entered.set_value();
                released.wait();
            }
            std::lock_guard lock(m);
            finished.push_back(s.global_mode);
        },
        [&](std::string_view line) {
            std::lock_guard lock(m);
            log.emplace_back(line);
        });
    worker.fail_thread_start_for_test();
    auto older = std::async(std::launch::async, [&] { return worker.submit(state_named("older")); });
    first_entered.get_future().wait();
    auto newer = std::async(std::launch::async, [&] { return worker.submit(state_named("newer")); });
    // The newer state has its ticket while the older one is still being written.
    for (int i = 0; i < 30'000 && worker.saves_submitted() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(worker.saves_submitted(), 2u);
    release_first.set_value();
    EXPECT_EQ(older.get(), 1u);
    EXPECT_EQ(newer.get(), 2u);
    EXPECT_TRUE(worker.flush(std::chrono::milliseconds(0)));
    std::lock_guard lock(m);
    EXPECT_EQ(finished, (std::vector<std::string>{"older", "newer"}));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("[ARGB Config] No thread for the lighting configuration saves (", 0), 0u) << log[0];
}

TEST(ConfigSaveWorker, AWriterThatThrowsIsLogged) {
    std::vector<std::string> log;
    {
        ConfigSaveWorker worker([](const ArgbState&) -> void { throw std::runtime_error("disk gone"); },
                                [&](std::string_view line) { log.emplace_back(line); });
        worker.wait_saved(worker.submit(ArgbState{}));
    }
    EXPECT_EQ(log, (std::vector<std::string>{"[ARGB Config] Saving the lighting configuration failed: disk gone"}));
}

}  // namespace
}  // namespace halvex::argb
