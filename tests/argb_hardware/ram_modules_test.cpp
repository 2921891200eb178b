// Memory modules: query lines to module names, the defaults, and the query thread.
#include "argb_hardware/ram_modules.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "argb_hardware/memory_module_query.hpp"

namespace halvex::argb_hardware {
namespace {

// Besides gathering the names in order, checks that every module carries 8 LEDs, so each test that
// compares names also checks that count.
std::vector<std::string> names(const RamModuleList& modules) {
    std::vector<std::string> out;
    for (const auto& m : modules) {
        EXPECT_EQ(m.led_count, 8u);
        out.push_back(m.name);
    }
    return out;
}

TEST(RamModuleLines, LinesToNames) {
    struct Case {
        std::string output;
        std::vector<std::string> want;
    };
    // Each case maps query text to the names expected: lines split on LF or CRLF, blank lines are
    // skipped, and the DIMM number is the module's position, not its slot name (DIMM_B1 becomes
    // DIMM 2); a line without usable bars or fields still counts as one default 8GB module; spaces
    // in the part are kept, fields after the third are ignored, and a byte that is not UTF-8
    // becomes U+FFFD.
    const std::vector<Case> cases = {
        {"DIMM_A1|ABC123|16\r\nDIMM_B1|ABC123|16\r\n",
         {"RGB Memory Module 1 (DIMM 1 \u2022 16GB ABC123)", "RGB Memory Module 2 (DIMM 2 \u2022 16GB ABC123)"}},
        {"no bars here", {"RGB Memory Module 1 (DIMM 1 \u2022 8GB RGB DRAM)"}},
        {"slot| |", {"RGB Memory Module 1 (DIMM 1 \u2022 8GB RGB DRAM)"}},
        {"slot| ABC |16", {"RGB Memory Module 1 (DIMM 1 \u2022 16GB  ABC )"}},
        {"slot|P|32|extra|more", {"RGB Memory Module 1 (DIMM 1 \u2022 32GB P)"}},
        {"\n  \na|P1|8\n\r\n\t\nb|P2|4\n", {"RGB Memory Module 1 (DIMM 1 \u2022 8GB P1)", "RGB Memory Module 2 (DIMM 2 \u2022 4GB P2)"}},
        {"a|P\xff|8", {"RGB Memory Module 1 (DIMM 1 \u2022 8GB P\xef\xbf\xbd)"}},
        {"", {}},
        {" \r\n\n", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(names(parse_ram_module_lines(c.output)), c.want) << c.output;
}

// The numbering keeps counting past any small limit: the last of 1000 lines is module 1000.
TEST(RamModuleLines, AThousandModules) {
    std::string out;
    for (int i = 0; i < 1000; ++i) out += "S|P|16\n";
    auto modules = parse_ram_module_lines(out);
    ASSERT_EQ(modules.size(), 1000u);
    EXPECT_EQ(modules[999].name, "RGB Memory Module 1000 (DIMM 1000 \u2022 16GB P)");
}

TEST(MemoryModuleQuery, UdevPropertiesToLines) {
    // Sizes are bytes turned into whole GiB, and only devices with a numeric size become lines:
    // 17179869184 is 16, and 2684354560 is 2.5, which rounds to 2.
    const platform::UdevProperties props = {
        {"MEMORY_ARRAY_NUM_DEVICES", "4"},
        {"MEMORY_DEVICE_0_PRESENT", "0"},
        {"MEMORY_DEVICE_0_LOCATOR", "DIMM_A1"},
        {"MEMORY_DEVICE_1_SIZE", "17179869184"},
        {"MEMORY_DEVICE_1_LOCATOR", "DIMM_A2"},
        {"MEMORY_DEVICE_1_PART_NUMBER", "F4-3200C16-16GVK   "},
        {"MEMORY_DEVICE_10_SIZE", "8053063680"},  // 7.5 GiB: halves round to even
        {"MEMORY_DEVICE_10_LOCATOR", "odd|name\nhere"},
        {"MEMORY_DEVICE_2_SIZE", "9663676416"},  // 9 GiB
        {"MEMORY_DEVICE_3_LOCATOR", "no size"},
        {"MEMORY_DEVICE_4_SIZE", "2684354560"},  // 2.5 GiB
        {"MEMORY_DEVICE_x_SIZE", "1"},
        {"MEMORY_DEVICE_5_SIZE", "not a number"},
    };
    // Lines come out in numeric index order, so device 10 follows 4; devices 0 and 3 (no size),
    // index x and size "not a number" give nothing; the bar and newline in a locator become
    // spaces; and NUM_DEVICES of 4 does not stop device 10.
    EXPECT_EQ(render_memory_module_lines(props),
              "DIMM_A2|F4-3200C16-16GVK   |16\n"
              "||9\n"
              "||2\n"
              "odd name here||8\n");
    // The rendered text parses back, and the part number keeps its trailing spaces.
    EXPECT_EQ(names(parse_ram_module_lines(render_memory_module_lines(props)))[0],
              "RGB Memory Module 1 (DIMM 1 \u2022 16GB F4-3200C16-16GVK   )");
    EXPECT_EQ(render_memory_module_lines({}), "");
}

TEST(MemoryModuleQuery, AThousandModulesWithMissingFields) {
    platform::UdevProperties props;
    for (int i = 0; i < 1000; ++i) {
        if (i % 2) props.emplace_back("MEMORY_DEVICE_" + std::to_string(i) + "_SIZE", "8589934592");
        props.emplace_back("MEMORY_DEVICE_" + std::to_string(i) + "_PART_NUMBER", "P");
    }
    // Only the 500 odd indices have a size; the even ones, with only a part number, are left out.
    EXPECT_EQ(parse_ram_module_lines(render_memory_module_lines(props)).size(), 500u);
}

TEST(CurrentRamModules, DefaultsAtOnceThenTheQueryAnswer) {
    auto cache = std::make_shared<platform::Guarded<std::optional<RamModuleList>>>();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto runs = std::make_shared<std::atomic<int>>(0);
    // The query blocks until the promise is set, so the calls before that must answer without it.
    RamModuleQuery query = [runs, released]() -> std::optional<std::string> {
        ++*runs;
        released.wait();
        return "A|ABC|16\n";
    };
    const std::vector<std::string> defaults = {"RGB Memory Module 1 (Slot A / DIMM 1)",
                                               "RGB Memory Module 2 (Slot B / DIMM 2)"};
    RamModuleQueryThread query_thread;
    // The cache is still empty, so the defaults come back at once while the query runs on its
    // thread.
    EXPECT_EQ(names(current_ram_modules(cache, query, query_thread)), defaults);
    EXPECT_EQ(names(current_ram_modules(cache, query, query_thread)), defaults);  // no second query
    release.set_value();
    // Polls for up to 2000 × 5 ms, about 10 s, until the query's one module replaces the two
    // defaults.
    for (int i = 0; i < 2000 && names(current_ram_modules(cache, query, query_thread)).size() != 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(names(current_ram_modules(cache, query, query_thread)),
              std::vector<std::string>{"RGB Memory Module 1 (DIMM 1 \u2022 16GB ABC)"});
    // However many calls came before, the query ran only once.
    EXPECT_EQ(runs->load(), 1);
}

TEST(CurrentRamModules, QueryWithoutUsableOutputKeepsTheDefaults) {
    // Both no output and output of only whitespace leave the two defaults in the cache.
    for (std::optional<std::string> output : {std::optional<std::string>(), std::optional<std::string>(" \r\n\n")}) {
        auto cache = std::make_shared<platform::Guarded<std::optional<RamModuleList>>>();
        *cache->lock() = default_ram_modules();
        ram_module_query_thread(cache, [&] { return output; });
        EXPECT_EQ(names(**cache->lock()).size(), 2u);
    }
}

TEST(CurrentRamModules, PoisonedCacheAnswersDefaultsAndStoresNothing) {
    auto cache = std::make_shared<platform::Guarded<std::optional<RamModuleList>>>();
    cache->poison_for_test();
    auto runs = std::make_shared<std::atomic<int>>(0);  // shared with threads that may outlive the test
    RamModuleQuery query = [runs]() -> std::optional<std::string> {
        ++*runs;
        return "A|B|4\n";
    };
    RamModuleQueryThread query_thread;
    // With the cache poisoned, each call still answers the two defaults.
    EXPECT_EQ(current_ram_modules(cache, query, query_thread).size(), 2u);
    EXPECT_EQ(current_ram_modules(cache, query, query_thread).size(), 2u);
    // Stopped before the count is read, so no query started later can change it.
    query_thread.stop();
    EXPECT_EQ(runs->load(), 2);  // a query on every call
    // Run directly on the poisoned cache, the query's answer is not stored.
    ram_module_query_thread(cache, query);
    EXPECT_FALSE(cache->lock()->has_value());
}

// The query's thread has an owner: its end waits for the query under way, whose answer is
// then in the cache, and starts none after it.
TEST(CurrentRamModules, TheOwnersEndWaitsForTheQueryUnderWay) {
    auto cache = std::make_shared<platform::Guarded<std::optional<RamModuleList>>>();
    std::atomic<bool> entered{false}, release{false};
    // Waits up to 30000 × 1 ms, about 30 s, for the release, so the query is still under way when
    // the owner leaves its scope.
    RamModuleQuery query = [&]() -> std::optional<std::string> {
        entered = true;
        for (int i = 0; i < 30000 && !release.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return "A|ABC|16\n";
    };
    std::thread releaser;
    {
        RamModuleQueryThread query_thread;
        EXPECT_EQ(current_ram_modules(cache, query, query_thread).size(), 2u);
        // Waits up to 30 s for the query to begin before the owner's end is tested.
        for (int i = 0; i < 3000 && !entered.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(entered.load());
        // Releases the query 100 ms later, after the owner has begun its end and is waiting.
        releaser = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            release = true;
        });
    }
    // Looked at before the releaser is waited for: only an end that waited has the answer now.
    EXPECT_EQ(names(**cache->lock()), std::vector<std::string>{"RGB Memory Module 1 (DIMM 1 \u2022 16GB ABC)"})
        << "the owner ended while its query still ran";
    releaser.join();
    // An owner stopped before it ever started refuses a start, and start returns false.
    RamModuleQueryThread stopped;
    stopped.stop();
    EXPECT_FALSE(stopped.start([] {}));
}

}  // namespace
}  // namespace halvex::argb_hardware
