// The lighting commands run on a thread of their own: while one waits on the hardware the
// other commands are answered, the lighting commands keep their order among themselves, no
// more of them wait than their own bound, and get_argb_state answers beside them (during a
// rescan, the state from before it).
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>

#include "argb/argb_state.hpp"
#include "argb/lighting_rescan.hpp"
#include "command_test_support.hpp"
#include "core/command_thread.hpp"

using halvex::shell::CommandReply;
using halvex::test::call;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The process's lighting services replaced by fakes whose scan and push the test can hold.
struct HeldLighting {
    halvex::argb::ArgbServices saved_argb = halvex::argb::process_argb_services();
    halvex::argb::RescanServices saved_rescan = halvex::argb::process_rescan_services();
    std::promise<void> pushing, scanning;
    std::promise<void> release_push, release_scan;
    std::shared_future<void> push_released = release_push.get_future().share();
    std::shared_future<void> scan_released = release_scan.get_future().share();
    bool hold_push = false, hold_scan = false;
    bool released = false;
    void release() {
        released = true;
        release_push.set_value();
        release_scan.set_value();
    }

    HeldLighting() {
        auto& argb = halvex::argb::process_argb_services();
        argb.scan_lighting_hardware = [this] {
            if (hold_scan) {
                scanning.set_value();
                scan_released.wait();
            }
            halvex::argb_hardware::HardwareScan scan;
            scan.gpu_name = "scanned";
            return scan;
        };
        argb.load_argb_config = [](halvex::argb_records::ArgbState&) {};
        argb.ensure_effect_engine = [] {};
        argb.spawn_config_save = [](const halvex::argb_records::ArgbState&) {};
        argb.save_argb_config = [](const halvex::argb_records::ArgbState&) {};
        argb.push_state_to_hardware = [this](const halvex::argb_records::ArgbState&) {
            if (hold_push) {
                hold_push = false;  // only the first push waits
                pushing.set_value();
                push_released.wait();
            }
        };
        auto& rescan = halvex::argb::process_rescan_services();
        rescan.module_installed = [] { return true; };
        rescan.stop_conflicting_services = [] {};
        rescan.kill_conflicting_processes = [] { return std::vector<std::string>{}; };
        rescan.reset_openrgb_custom_modes = [] {};
        rescan.out = [](std::string_view) {};
        halvex::argb_records::ArgbState held;
        held.gpu_name = "held";
        *halvex::argb::argb_statics().ARGB_STATE.lock() = held;
        halvex::argb::argb_statics().ARGB_STATE_BUILT.store(true);
    }
    ~HeldLighting() {
        // A test that ended early lets its held scan and push go.
        if (!released) release();
        halvex::argb::process_argb_services() = saved_argb;
        halvex::argb::process_rescan_services() = saved_rescan;
    }
};

// Replies in the order they arrive; shared with the reply callbacks, which may outlive a test
// that ended early.
struct Replies : std::enable_shared_from_this<Replies> {
    std::mutex mutex;
    std::vector<std::pair<std::string, CommandReply>> got;
    std::promise<void> all;
    std::size_t want = 0;
    halvex::shell::ReplyFn reply_as(std::string name) {
        return [self = shared_from_this(), name](CommandReply r) {
            std::lock_guard lock(self->mutex);
            self->got.emplace_back(name, std::move(r));
            if (self->got.size() == self->want) self->all.set_value();
        };
    }
    std::vector<std::string> order() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (auto& [n, r] : got) out.push_back(n);
        return out;
    }
};

TEST(LightingCommandQueue, OtherCommandsAnswerWhileALightingCommandWaitsOnTheHardware) {
    HeldLighting lighting;
    lighting.hold_push = true;
    auto shared_replies = std::make_shared<Replies>();
    Replies& replies = *shared_replies;
    replies.want = 4;
    const halvex::shell::InvokeContext ctx{};
    halvex::core::invoke_handler("set_argb_global_config",
                                 {{"syncAll", true}, {"mode", "static"}, {"color", "#112233"}, {"brightness", 1}, {"speed", 50}},
                                 ctx, replies.reply_as("global"));
    lighting.pushing.get_future().wait();
    // Queued behind the held push: another lighting command waits its turn...
    halvex::core::invoke_handler("set_argb_device_config", {{"deviceId", "none"}, {"color", "#445566"}}, ctx,
                                 replies.reply_as("device"));
    // ...the others do not, and get_argb_state shows the state as it stands, the change made.
    halvex::core::invoke_handler("get_argb_state", json::object(), ctx, replies.reply_as("state"));
    for (const char* command : {"get_poll_rate", "get_latest_telemetry"}) {
        CommandReply r = call(command, json::object());
        EXPECT_TRUE(r.ok) << command << ": " << r.body;
        EXPECT_NE(r.body, "<no reply>") << command;
    }
    halvex::core::invoke_handler("get_poll_rate", json::object(), ctx, replies.reply_as("poll"));
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (replies.order().size() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(replies.order(), (std::vector<std::string>{"state", "poll"}));
    {
        std::lock_guard lock(replies.mutex);
        EXPECT_EQ(json::parse(replies.got[0].second.body)["global_color"], "#112233");
    }

    lighting.release();
    ASSERT_EQ(replies.all.get_future().wait_for(30s), std::future_status::ready);
    // The lighting commands kept their order among themselves.
    EXPECT_EQ(replies.order(), (std::vector<std::string>{"state", "poll", "global", "device"}));
}

// Against hardware that holds each lighting command, those beyond their own bound are refused
// at once with an error that says why, and the rest of the program answers meanwhile; the
// ones taken are all answered once the hardware lets go.
TEST(LightingCommandQueue, LightingCommandsBeyondTheirBoundAreRefusedAtOnce) {
    HeldLighting lighting;
    lighting.hold_push = true;
    auto shared_replies = std::make_shared<Replies>();
    Replies& replies = *shared_replies;
    constexpr std::size_t kBound = halvex::core::MAX_WAITING_LIGHTING_COMMANDS, kBeyond = 10;
    replies.want = kBound + kBeyond;
    const halvex::shell::InvokeContext ctx{};
    const json zone = {{"deviceId", "none"}, {"zoneIdx", 0}, {"color", "#0000FF"}};
    halvex::core::invoke_handler("set_argb_zone_config", zone, ctx, replies.reply_as("held"));
    lighting.pushing.get_future().wait();
    for (std::size_t i = 1; i < kBound + kBeyond; ++i)
        halvex::core::invoke_handler("set_argb_zone_config", zone, ctx, replies.reply_as("zone"));
    {
        std::lock_guard lock(replies.mutex);
        ASSERT_EQ(replies.got.size(), kBeyond);  // refused on the spot, before the call returned
        for (const auto& [name, r] : replies.got) {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.body, "Too many lighting commands are waiting for the lighting hardware (at most 64): "
                              "set_argb_zone_config was not run");
        }
    }
    for (const char* command : {"get_poll_rate", "get_argb_state", "load_app_settings"}) {
        CommandReply r = call(command, json::object());
        EXPECT_TRUE(r.ok) << command << ": " << r.body;
    }
    lighting.release();
    ASSERT_EQ(replies.all.get_future().wait_for(30s), std::future_status::ready);
    std::lock_guard lock(replies.mutex);
    std::size_t answered = 0;
    for (const auto& [name, r] : replies.got) answered += r.ok;
    EXPECT_EQ(answered, kBound);
    // Room again once they are done.
    const CommandReply again = call("set_argb_zone_config", zone);
    EXPECT_TRUE(again.ok) << again.body;
}

TEST(LightingCommandQueue, GetArgbStateDuringARescanAnswersTheStateFromBeforeIt) {
    HeldLighting lighting;
    lighting.hold_scan = true;
    auto shared_replies = std::make_shared<Replies>();
    Replies& replies = *shared_replies;
    replies.want = 1;
    const halvex::shell::InvokeContext ctx{};
    halvex::core::invoke_handler("rescan_argb_hardware", json::object(), ctx, replies.reply_as("rescan"));
    lighting.scanning.get_future().wait();

    CommandReply during = call("get_argb_state", json::object());
    ASSERT_TRUE(during.ok) << during.body;
    EXPECT_EQ(json::parse(during.body)["gpu_name"], "held");
    EXPECT_TRUE(replies.order().empty());  // the rescan is still scanning

    lighting.release();
    ASSERT_EQ(replies.all.get_future().wait_for(30s), std::future_status::ready);
    {
        std::lock_guard lock(replies.mutex);
        EXPECT_EQ(json::parse(replies.got[0].second.body)["gpu_name"], "scanned");
    }
    CommandReply after = call("get_argb_state", json::object());
    EXPECT_EQ(json::parse(after.body)["gpu_name"], "scanned");
}

}  // namespace
