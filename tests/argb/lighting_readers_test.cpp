// Readers of the lighting state that must never wait for whoever holds it: the telemetry
// cycle's thermal update and get_argb_state while a rescan scans and pushes, or while a
// lighting command holds the state waiting on the server.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

#include "argb/lighting_rescan.hpp"
#include "argb/thermal_color.hpp"
#include "argb_hardware/lighting_catalog.hpp"

namespace halvex::argb {
namespace {

using argb_records::ArgbState;
using namespace std::chrono_literals;

argb_hardware::HardwareScan scan_named(const std::string& gpu) {
    argb_hardware::HardwareScan scan;
    scan.devices.push_back(argb_hardware::build_gpu_lighting_device(gpu));
    scan.gpu_name = gpu;
    return scan;
}

// A lighting state already built from a scan that names the GPU "old gpu".
struct Built {
    // The services first: the statics' worker, which they end and join, may still call them.
    ArgbServices services;
    ArgbStatics statics;
    Built() {
        services.scan_lighting_hardware = [] { return scan_named("old gpu"); };
        (void)current_argb_state(statics, services);
        statics.ARGB_STATE_BUILT.store(true);
        // As if an apply were running: the thermal updates here start no background apply until a
        // rescan ends that one; after it, the statics' worker may push, and is joined at the end.
        statics.APPLY_IN_FLIGHT.store(true);
    }
};

template <typename T>
bool answered(std::future<T>& f) {
    // Only a guard against a hang: the reader is expected back at once.
    return f.wait_for(30s) == std::future_status::ready;
}

TEST(LightingReaders, TheThermalUpdateAnswersTheLastStateWhileAnotherHoldsTheLock) {
    Built b;
    const std::string before = current_argb_state(b.statics, b.services).current_thermal_color;
    {
        auto held = b.statics.ARGB_STATE.lock();  // as a zone resize waiting on a dead server
        auto reader = std::async(std::launch::async,
                                 [&] { return thermal_update_for_snapshot(b.statics, b.services, 80.0f); });
        ASSERT_TRUE(answered(reader)) << "the thermal update waited for the state's lock";
        auto shown = reader.get();
        ASSERT_TRUE(shown.has_value());
        EXPECT_EQ(shown->gpu_name, "old gpu");
        EXPECT_EQ(shown->current_thermal_color, before);  // skipped this cycle
        EXPECT_EQ((*held)->current_thermal_color, before);
    }
    // The next cycle that finds the state free stores the colour.
    auto shown = thermal_update_for_snapshot(b.statics, b.services, 80.0f);
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->current_thermal_color, thermal_color_text(80.0f));
    EXPECT_EQ(current_argb_state(b.statics, b.services).current_thermal_color, thermal_color_text(80.0f));
}

TEST(LightingReaders, WhileARescanScansAndPushesReadersSeeTheStateFromBeforeIt) {
    // Before the lighting statics: their worker may still push the last thermal colour while
    // the test ends, and the statics join it before these go.
    std::promise<void> scanning, pushing, release_scan, release_push;
    std::shared_future<void> scan_released = release_scan.get_future().share();
    std::shared_future<void> push_released = release_push.get_future().share();
    std::once_flag first_push;
    Built b;
    b.services.scan_lighting_hardware = [&] {
        scanning.set_value();
        scan_released.wait();
        return scan_named("new gpu");
    };
    b.services.push_state_to_hardware = [&](const ArgbState&) {
        std::call_once(first_push, [&] { pushing.set_value(); });
        push_released.wait();
    };
    RescanServices rescan;
    rescan.module_installed = [] { return true; };

    EXPECT_FALSE(argb_state_during_rescan(b.statics).has_value());  // no rescan yet
    auto rescanned = std::async(std::launch::async, [&] { return resync_lighting_hardware(b.statics, b.services, rescan); });
    scanning.get_future().wait();

    auto during = argb_state_during_rescan(b.statics);
    ASSERT_TRUE(during.has_value());
    EXPECT_EQ(during->gpu_name, "old gpu");
    auto thermal = std::async(std::launch::async, [&] { return thermal_update_for_snapshot(b.statics, b.services, 50.0f); });
    ASSERT_TRUE(answered(thermal)) << "the thermal update waited for the rescan's scan";
    auto shown = thermal.get();
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->gpu_name, "old gpu");

    // Scanned, now pushing under the lock: the new state is the last built one.
    release_scan.set_value();
    pushing.get_future().wait();
    during = argb_state_during_rescan(b.statics);
    ASSERT_TRUE(during.has_value());
    EXPECT_EQ(during->gpu_name, "new gpu");
    thermal = std::async(std::launch::async, [&] { return thermal_update_for_snapshot(b.statics, b.services, 50.0f); });
    ASSERT_TRUE(answered(thermal)) << "the thermal update waited for the rescan's push";
    EXPECT_EQ(thermal.get()->gpu_name, "new gpu");

    release_push.set_value();
    ASSERT_TRUE(answered(rescanned));
    EXPECT_EQ(rescanned.get().gpu_name, "new gpu");
    EXPECT_FALSE(argb_state_during_rescan(b.statics).has_value());  // over: readers take the lock again
    EXPECT_EQ(thermal_update_for_snapshot(b.statics, b.services, 50.0f)->current_thermal_color, thermal_color_text(50.0f));
}

TEST(LightingReaders, ARescanThatEndsFirstLeavesReadersOnTheLastStateWhileAnotherStillScans) {
    // The installer's rescan is still in its Conflict Guard pass when the lighting thread's
    // rescan runs from start to end; the first one then scans on its own.
    Built b;
    std::promise<void> first_in_guard, release_first, first_scanning, release_first_scan;
    std::shared_future<void> first_released = release_first.get_future().share();
    std::shared_future<void> first_scan_released = release_first_scan.get_future().share();
    std::atomic<int> guard_passes{0}, scans{0};
    RescanServices rescan;
    rescan.module_installed = [] { return true; };
    rescan.stop_conflicting_services = [&] {
        if (++guard_passes > 1) return;
        first_in_guard.set_value();
        first_released.wait();
    };
    b.services.scan_lighting_hardware = [&] {
        const int n = ++scans;
        if (n == 2) {  // the first rescan's scan, after the second has ended
            first_scanning.set_value();
            first_scan_released.wait();
        }
        return scan_named("gpu " + std::to_string(n));
    };

    auto first = std::async(std::launch::async, [&] { return resync_lighting_hardware(b.statics, b.services, rescan); });
    first_in_guard.get_future().wait();
    EXPECT_EQ(resync_lighting_hardware(b.statics, b.services, rescan).gpu_name, "gpu 1");
    // Checked without leaving early: the first rescan is let go in any case.
    auto during = argb_state_during_rescan(b.statics);
    EXPECT_TRUE(during.has_value()) << "the second rescan's end said no rescan runs";
    if (during) {
        EXPECT_EQ(during->gpu_name, "gpu 1");
    }

    release_first.set_value();
    first_scanning.get_future().wait();
    during = argb_state_during_rescan(b.statics);
    EXPECT_TRUE(during.has_value());
    if (during) {
        EXPECT_EQ(during->gpu_name, "gpu 1");
    }

    release_first_scan.set_value();
    ASSERT_TRUE(answered(first));
    EXPECT_EQ(first.get().gpu_name, "gpu 2");
    EXPECT_FALSE(argb_state_during_rescan(b.statics).has_value());
}

TEST(LightingReaders, NoStateBuiltYetMeansNothingToShowDuringARescan) {
    ArgbStatics statics;
    statics.RESCAN_RUNNING.store(1);
    EXPECT_FALSE(argb_state_during_rescan(statics).has_value());
    EXPECT_FALSE(last_argb_state(statics).has_value());
}

// get_argb_state beside the lighting commands: nothing to show before the first build (the
// caller builds it), the state as it stands when free, and as it last stood while a command
// holds it (a zone resize waiting on the server), without waiting for the lock.
TEST(LightingReaders, GetArgbStateAnswersTheLastStateWhileACommandHoldsTheLock) {
    ArgbStatics fresh;
    ArgbServices none;
    EXPECT_FALSE(current_argb_state_without_waiting(fresh, none).has_value());

    Built b;
    std::atomic<bool> connected{true};
    b.services.openrgb_connected = [&] { return connected.load(); };
    auto free = current_argb_state_without_waiting(b.statics, b.services);
    ASSERT_TRUE(free.has_value());
    EXPECT_EQ(free->gpu_name, "old gpu");
    EXPECT_TRUE(free->openrgb_connected);
    {
        auto held = b.statics.ARGB_STATE.lock();
        (*held)->gpu_name = "changed while held";
        connected = false;  // the server went meanwhile: that much is told as it is now
        auto reader = std::async(std::launch::async, [&] { return current_argb_state_without_waiting(b.statics, b.services); });
        ASSERT_TRUE(answered(reader)) << "get_argb_state waited for the state's lock";
        auto shown = reader.get();
        ASSERT_TRUE(shown.has_value());
        EXPECT_EQ(shown->gpu_name, "old gpu");
        EXPECT_FALSE(shown->openrgb_connected);
    }
    auto after = current_argb_state_without_waiting(b.statics, b.services);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->gpu_name, "changed while held");
    EXPECT_EQ(last_argb_state(b.statics)->gpu_name, "changed while held");  // kept as the last state
}

}  // namespace
}  // namespace halvex::argb
