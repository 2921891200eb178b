// The effect engine's thread, start and passes, on a clock the test moves (or one it only
// records): the start delay, the frame spacing, the first-pass step, skipped passes, the
// calibration hold, the once-only start and the fatal locks.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <numbers>
#include <thread>

#include "argb/central_apply.hpp"
#include "argb/direct_led_commands.hpp"
#include "argb/lighting_setters.hpp"
#include "argb/effect_engine.hpp"
#include "fixture_machine.hpp"
#include "lighting_rig.hpp"
#include "platform/thread_guard.hpp"

namespace halvex::argb {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using std::numbers::pi;

// A clock that moves only when the engine sleeps or a sender takes time.
struct VirtualClock {
    std::mutex m;
    Clock::time_point t{100s};
    Clock::time_point now() {
        std::lock_guard l(m);
        return t;
    }
    void advance(Clock::duration d) {
        std::lock_guard l(m);
        t += d;
    }
};

struct Rig {
    EffectEngineStatics statics;
    ArgbStatics argb;
    ArgbServices argb_services;
    EffectEngineServices services;
    VirtualClock clock;
    bool installed = true;
    int module_checks = 0;
    int server_starts = 0;
    Clock::duration send_cost{0};
    std::vector<std::string> events;  // "sleep 500", "server", "update 2 x8", "hid"
    std::vector<Clock::time_point> frame_times;  // the first update of each frame
    std::vector<std::vector<ColorValue>> first_device_colours;
    std::vector<std::uint32_t> first_indexes;
    int updates = 0;
    std::vector<std::thread> threads;
    std::function<bool()> keep_running;

    explicit Rig(ArgbState state = testing::catalog_state()) {
        argb.ARGB_STATE.lock()->emplace(std::move(state));
        services.module_installed = [this] {
            ++module_checks;
            return installed;
        };
        services.start_openrgb_server = [this] { events.push_back("server"); ++server_starts; };
        services.now = [this] { return clock.now(); };
        services.sleep_for = [this](std::chrono::milliseconds d) {
            if (d != ENGINE_FRAME_SLEEP) events.push_back("sleep " + std::to_string(d.count()));
            clock.advance(d);
        };
        services.senders.openrgb_update_leds = [this](std::uint32_t index, std::span<const ColorValue> c) {
            ++updates;
            if (pass_marker_ != passes_seen_) {  // the first update of a pass
                pass_marker_ = passes_seen_;
                frame_times.push_back(clock.now());
                first_device_colours.emplace_back(c.begin(), c.end());
                first_indexes.push_back(index);
            }
            clock.advance(send_cost);
        };
        services.senders.send_hid_zone_effect = [this](std::uint8_t, ColorValue, float) { ++hid_reports; };
        services.senders.send_hid_led_stream = [this](std::uint8_t, std::span<const ColorValue>) { ++hid_reports; };
        services.start_thread = [this](std::function<void()> body) { threads.emplace_back(std::move(body)); };
        services.keep_running = [this] {
            ++passes_seen_;
            return !keep_running || keep_running();
        };
    }
    ~Rig() { join(); }
    void join() {
        for (auto& t : threads) t.join();
        threads.clear();
    }
    EffectEngine engine() { return {statics, argb, argb_services, services}; }
    void set(const std::function<void(ArgbState&)>& change) { change(**argb.ARGB_STATE.lock()); }
    // One pass as the loop runs it.
    EnginePass pass() {
        ++passes_seen_;
        return effect_engine_pass(engine());
    }
    double phase() { return *statics.ENGINE_PHASE.lock(); }

    int hid_reports = 0;

private:
    int passes_seen_ = 0;
    int pass_marker_ = -1;
};

// The catalog with every device on OpenRGB (index = position) in the given global mode.
ArgbState animated_catalog(const std::string& mode) {
    ArgbState s = testing::catalog_state();
    for (std::uint32_t i = 0; i < s.devices.size(); ++i) s.devices[i].openrgb_index = i;
    s.global_mode = mode;
    return s;
}

TEST(EffectEngineStart, NoModuleNoThreadAndAtMostOneThreadPerProcess) {
    Rig rig;
    rig.installed = false;
    rig.keep_running = [] { return false; };
    for (int i = 0; i < 5; ++i) ensure_effect_engine(rig.engine());
    EXPECT_TRUE(rig.threads.empty());
    EXPECT_FALSE(rig.statics.EFFECT_ENGINE_STARTED.load());
    EXPECT_EQ(rig.module_checks, 5);

    // Installed later: the next call starts it, every call still checks, none starts another,
    // also when many threads call at once.
    rig.installed = true;
    std::vector<std::thread> callers;
    std::mutex m;
    for (int i = 0; i < 8; ++i)
        callers.emplace_back([&] {
            for (int k = 0; k < 50; ++k) {
                std::lock_guard l(m);  // the rig's counters are not atomic; the flag is what is tested
                ensure_effect_engine(rig.engine());
            }
        });
    for (auto& c : callers) c.join();
    EXPECT_EQ(rig.threads.size(), 1u);
    EXPECT_TRUE(rig.statics.EFFECT_ENGINE_STARTED.load());
    EXPECT_EQ(rig.module_checks, 5 + 400);
}

TEST(EffectEngineStart, TheFlagAloneDecidesBetweenRacingCallers) {
    EffectEngineStatics statics;
    ArgbStatics argb;
    ArgbServices argb_services;
    EffectEngineServices services;
    std::atomic<int> starts{0};
    services.module_installed = [] { return true; };
    services.start_thread = [&](std::function<void()>) { ++starts; };  // never runs the body
    std::vector<std::thread> callers;
    for (int i = 0; i < 8; ++i)
        callers.emplace_back([&] {
            for (int k = 0; k < 200; ++k) ensure_effect_engine({statics, argb, argb_services, services});
        });
    for (auto& c : callers) c.join();
    EXPECT_EQ(starts.load(), 1);
}

TEST(EffectEngineStart, AThreadThatCannotBeMadeThrowsAFailureAndTheFlagStaysSet) {
    Rig rig;
    rig.services.start_thread = [](std::function<void()>) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    try {
        ensure_effect_engine(rig.engine());
        FAIL() << "no failure thrown";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "failed to spawn thread");
    }
    EXPECT_TRUE(rig.statics.EFFECT_ENGINE_STARTED.load());
}

// Runs the engine through ensure_effect_engine for `seconds` of the rig's clock.
void run_for(Rig& rig, Clock::duration length) {
    const auto start = rig.clock.now();
    rig.keep_running = [&rig, start, length] { return rig.clock.now() - start < length; };
    ensure_effect_engine(rig.engine());
    rig.join();
}

TEST(EffectEngineLoop, TheDefaultStateRendersNothing) {
    Rig rig;  // the catalog: every device in "thermal_aura"
    for (auto& d : (*rig.argb.ARGB_STATE.lock())->devices) d.openrgb_index = 0;
    run_for(rig, 3s);
    EXPECT_EQ(rig.updates, 0);
    EXPECT_EQ(rig.hid_reports, 0);
    EXPECT_DOUBLE_EQ(rig.phase(), 0.0);
    // It did pass: the start delay, the server, and a time reference for every pass.
    EXPECT_EQ(rig.events, (std::vector<std::string>{"sleep 500", "server"}));
    EXPECT_TRUE(rig.statics.ENGINE_LAST_FRAME.lock()->has_value());
}

TEST(EffectEngineLoop, FramesStartAfterTheDelayAndKeepTheirSpacing) {
    for (auto cost : {Clock::duration{0}, Clock::duration{7ms}}) {
        Rig rig(animated_catalog("rainbow_wave"));
        rig.send_cost = cost;
        const auto ensured = rig.clock.now();
        run_for(rig, 3s);
        ASSERT_FALSE(rig.frame_times.empty());
        EXPECT_GE(rig.frame_times.front() - ensured, 566ms);
        for (std::size_t i = 1; i < rig.frame_times.size(); ++i)
            EXPECT_GE(rig.frame_times[i] - rig.frame_times[i - 1], 66ms) << i;
        std::size_t within = 0;
        for (auto t : rig.frame_times) within += (t - ensured) <= 3s;
        EXPECT_LE(within, 46u);
        EXPECT_GE(within, 20u);  // at about 15 a second
        EXPECT_EQ(rig.server_starts, 1);
        EXPECT_EQ(rig.events.front(), "sleep 500");
    }
}

TEST(EffectEngineLoop, RealClockSpacingAsRecorded) {
    // The process's own clock and sleep; only the send instants are recorded.
    Rig rig(animated_catalog("color_cycle"));
    std::mutex m;
    std::vector<Clock::time_point> sent;
    rig.services.now = [] { return Clock::now(); };
    rig.services.sleep_for = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    rig.services.senders.openrgb_update_leds = [&](std::uint32_t index, std::span<const ColorValue>) {
        if (index != 1) return;  // one device: one instant per frame
        std::lock_guard l(m);
        sent.push_back(Clock::now());
    };
    const auto ensured = Clock::now();
    rig.services.keep_running = [&] {
        std::lock_guard l(m);
        return Clock::now() - ensured < 3s || sent.size() < 3;
    };
    ensure_effect_engine(rig.engine());
    rig.join();
    std::lock_guard l(m);
    ASSERT_GE(sent.size(), 3u);
    EXPECT_GE(sent.front() - ensured, 566ms);
    std::size_t within = 0;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        if (i > 0) {
            EXPECT_GE(sent[i] - sent[i - 1], 66ms) << i;
        }
        within += (sent[i] - ensured) <= 3s;
    }
    EXPECT_LE(within, 46u);
}

TEST(EffectEngineLoop, ColourCycleAtSpeedFiveOnTheFirstPass) {
    Rig rig(animated_catalog("color_cycle"));
    rig.set([](ArgbState& s) { s.global_speed = 5; });
    EXPECT_EQ(rig.pass(), EnginePass::Rendered);
    EXPECT_NEAR(rig.phase(), 0.1037, 0.00005);  // 0.033 s × π
    ASSERT_EQ(rig.first_device_colours.size(), 1u);
    // hue 5.94°: red 255, green 0.099 × 255 = 25
    EXPECT_EQ(rig.first_device_colours[0].front(), (ColorValue{255, 25, 0}));
    // 66 ms later (the sleep) at speed 10: k = 2
    rig.set([](ArgbState& s) { s.global_speed = 10; });
    EXPECT_EQ(rig.pass(), EnginePass::Rendered);
    EXPECT_NEAR(rig.phase(), 0.033 * pi + 0.066 * 2 * pi, 1e-9);
}

TEST(EffectEngineLoop, SkippedPassesKeepThePhaseButMoveTheTimeReference) {
    Rig rig(animated_catalog("static"));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(rig.pass(), EnginePass::Still);
    EXPECT_DOUBLE_EQ(rig.phase(), 0.0);
    EXPECT_EQ(rig.updates, 0);
    // Animated again: the frame advances by one pass's interval, not by the pause.
    rig.set([](ArgbState& s) { s.global_mode = "breathing"; });
    EXPECT_EQ(rig.pass(), EnginePass::Rendered);
    EXPECT_NEAR(rig.phase(), 0.066 * pi, 1e-9);
    // A pass that took long (a reconnect) advances by at most 0.2 s of animation.
    rig.send_cost = 3s;
    EXPECT_EQ(rig.pass(), EnginePass::Rendered);
    rig.send_cost = {};
    const double before = rig.phase();
    EXPECT_EQ(rig.pass(), EnginePass::Rendered);
    EXPECT_NEAR(rig.phase() - before, 0.2 * pi, 1e-9);
}

TEST(EffectEngineLoop, NoFrameWhileACalibrationHoldLiesAhead) {
    Rig rig(animated_catalog("strobe"));
    *rig.argb.CALIBRATION_TEST_HOLD.lock() = rig.clock.now() + 1s;
    int held = 0;
    while (rig.pass() == EnginePass::Held) ++held;
    EXPECT_EQ(held, 15);  // 15 × 66 ms < 1 s <= 16 × 66 ms
    EXPECT_GT(rig.updates, 0);
    EXPECT_NEAR(rig.phase(), 0.066 * pi, 1e-9);
    EXPECT_TRUE(rig.argb.CALIBRATION_TEST_HOLD.lock()->has_value());  // left in place
    // A poisoned hold counts as no hold.
    *rig.argb.CALIBRATION_TEST_HOLD.lock() = rig.clock.now() + 10s;
    EXPECT_EQ(rig.pass(), EnginePass::Held);
    rig.argb.CALIBRATION_TEST_HOLD.poison_for_test();
    EXPECT_EQ(rig.pass(), EnginePass::Rendered);
}

TEST(EffectEngineLoop, ACalibrationTestDuringAFrameIsNotOverwrittenByIt) {
    // The frame has passed its hold check and is sending when the test colour comes.
    Rig rig(animated_catalog("strobe"));
    rig.argb_services.now = [&] { return rig.clock.now(); };
    std::mutex m;
    std::vector<std::string> sent;  // to device 1, in the order the sends ended
    std::promise<void> frame_sending, release_frame;
    std::shared_future<void> frame_released = release_frame.get_future().share();
    bool first = true;
    rig.services.senders.openrgb_update_leds = [&](std::uint32_t index, std::span<const ColorValue>) {
        if (index != 1) return;
        if (std::exchange(first, false)) {
            frame_sending.set_value();
            frame_released.wait();
        }
        std::lock_guard l(m);
        sent.push_back("frame");
    };
    rig.argb_services.output.openrgb_update_leds = [&](std::uint32_t index, std::span<const ColorValue> c) {
        if (index != 1) return;
        std::lock_guard l(m);
        sent.push_back(!c.empty() && c.front() == ColorValue{0x12, 0x34, 0x56} ? "test colour" : "other");
    };
    std::thread engine([&] { EXPECT_EQ(rig.pass(), EnginePass::Rendered); });
    frame_sending.get_future().wait();
    auto test = std::async(std::launch::async, [&] { send_calibration_test_signal(rig.argb, rig.argb_services, "global", "#123456"); });
    // A test that does not wait for the frame has sent by then.
    (void)test.wait_for(200ms);
    release_frame.set_value();
    engine.join();
    test.get();
    {
        std::lock_guard l(m);
        EXPECT_EQ(sent, (std::vector<std::string>{"frame", "test colour"}));
    }
    EXPECT_EQ(rig.pass(), EnginePass::Held);
}

// The frame copies the state in "rainbow_wave"; before it sends, a setter switches everything to
// a static red and pushes it. The frame, made from the older state, must not land after that
// push, neither on the board's controller (USB HID) nor on the OpenRGB controllers: the devices
// keep the red.
TEST(EffectEngineLoop, AFrameMadeBeforeASetterNeverLandsAfterItsPush) {
    ArgbState animated = animated_catalog("rainbow_wave");
    animated.devices[0].openrgb_index.reset();  // the board on USB HID
    Rig rig(animated);
    std::mutex m;
    std::vector<std::string> sent;  // "frame ..." or "push ...", in order
    auto add = [&](std::string line) {
        std::lock_guard l(m);
        sent.push_back(std::move(line));
    };
    rig.services.senders.openrgb_update_leds = [&](std::uint32_t index, std::span<const ColorValue>) {
        add("frame " + std::to_string(index));
    };
    rig.services.senders.send_hid_zone_effect = [&](std::uint8_t, ColorValue, float) { add("frame report"); };
    rig.argb_services.output.openrgb_update_leds = [&](std::uint32_t index, std::span<const ColorValue> c) {
        add("push " + std::to_string(index) + " " + (c.empty() ? "" : testing::hex(c.front())));
    };
    rig.argb_services.output.send_hid_led_stream = [&](std::uint8_t, std::span<const ColorValue> c) {
        add("push stream " + (c.empty() ? "" : testing::hex(c.front())));
    };
    rig.argb_services.output.send_hid_zone_effect = [&](std::uint8_t, ColorValue c, float) { add("push effect " + testing::hex(c)); };
    rig.argb_services.push_state_to_hardware = [&](const ArgbState& s) {
        push_state_to_hardware(rig.argb, rig.argb_services, s);
    };
    // The pass reads the clock at its start and again once it holds its copy of the state: the
    // setter comes right then.
    int reads = 0;
    rig.services.now = [&] {
        if (++reads == 2)
            (void)apply_global_config(rig.argb, rig.argb_services, true, "static", "#FF0000", 1.0f, 5);
        return rig.clock.now();
    };
    EXPECT_NE(rig.pass(), EnginePass::Rendered);
    // The setter's sends (four to the board, one to each of three controllers), nothing after.
    ASSERT_EQ(sent.size(), 7u) << ::testing::PrintToString(sent);
    for (const auto& line : sent) {
        EXPECT_EQ(line.rfind("push ", 0), 0u) << "a frame after the setter's push: " << line;
        EXPECT_EQ(line.substr(line.size() - 6), "FF0000") << line;
    }
    // The next pass copies the static state: nothing to animate.
    EXPECT_EQ(rig.pass(), EnginePass::Still);
}

TEST(EffectEngineLoop, TheStateIsBuiltOnFirstUseAndCommandsShowInTheNextFrame) {
    Rig rig;
    rig.argb.ARGB_STATE.lock()->reset();
    int scans = 0;
    rig.argb_services.scan_lighting_hardware = [&] {
        ++scans;
        argb_hardware::HardwareScan scan;
        argb_records::ArgbDevice d;
        d.id = "fan";
        d.openrgb_index = 7;
        d.led_count = 2;
        scan.devices = {d};
        return scan;
    };
    EXPECT_EQ(rig.pass(), EnginePass::Still);
    EXPECT_EQ(scans, 1);
    rig.set([](ArgbState& s) {
        s.global_mode = "strobe";
        s.global_color = "#112233";
    });
    EXPECT_EQ(rig.pass(), EnginePass::Rendered);
    EXPECT_EQ(scans, 1);
    ASSERT_EQ(rig.first_device_colours.size(), 1u);
    EXPECT_EQ(rig.first_device_colours[0], (std::vector<ColorValue>(2, {0x11, 0x22, 0x33})));
}

TEST(EffectEngineLoop, PoisonedEngineOrStateLocksAreFatal) {
    struct Case {
        const char* what;
        std::function<void(Rig&)> poison;
    } cases[] = {
        {"last frame", [](Rig& r) { r.statics.ENGINE_LAST_FRAME.poison_for_test(); }},
        {"phase", [](Rig& r) { r.statics.ENGINE_PHASE.poison_for_test(); }},
        {"state", [](Rig& r) { r.argb.ARGB_STATE.poison_for_test(); }},
    };
    for (const auto& c : cases) {
        Rig rig(animated_catalog("rainbow_wave"));
        c.poison(rig);
        EXPECT_ANY_THROW(rig.pass()) << c.what;
        EXPECT_EQ(rig.updates, 0) << c.what;
    }
    // On the engine thread the guard takes it: the cleanup hook runs and the thread ends.
    Rig rig(animated_catalog("rainbow_wave"));
    rig.statics.ENGINE_PHASE.poison_for_test();
    std::atomic<int> hooks{0};
    auto previous = platform::install_panic_hook([&] { ++hooks; });
    rig.keep_running = [] { return true; };  // only the fatal error ends it
    ensure_effect_engine(rig.engine());
    rig.join();
    platform::install_panic_hook(previous);
    EXPECT_EQ(hooks.load(), 1);
    EXPECT_EQ(rig.updates, 0);
}

}  // namespace
}  // namespace halvex::argb
