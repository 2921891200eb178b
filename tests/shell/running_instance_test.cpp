// One Halvex per user: the first start's claim and a later start's question, in this process,
// over the private runtime folder's socket and over private session buses of the test's own.
#include <gtest/gtest.h>

#include <future>

#include "../platform/program_run.hpp"
#include "shell/running_instance.hpp"
#include "shell_test_support.hpp"

using namespace halvex;
using halvex::shell::InstanceClaim;
using halvex::test::PrivateSessionBus;
using halvex::test::TempTree;
namespace fs = std::filesystem;

namespace {

constexpr const char* kAppId = "com.halvex.monitor";

shell::InstanceChannels channels(const fs::path& folder, const std::string& bus_address = {},
                                 std::chrono::milliseconds wait = std::chrono::seconds(60)) {
    fs::create_directories(folder);
    shell::InstanceChannels c;
    c.bus_name = kAppId;
    if (!bus_address.empty()) c.bus_address = bus_address;
    c.folder = folder;
    c.answer_wait = wait;
    return c;
}

// The later start asks on a thread of its own while this one runs the main loop, as the first
// start's loop would.
InstanceClaim ask_while_looping(shell::testing::HostlessMainThread& main_thread, const shell::InstanceChannels& later) {
    auto asked = std::async(std::launch::async, [&] { return shell::claim_instance(later); });
    EXPECT_TRUE(main_thread.pump_until(
        [&] { return asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return asked.get();
}

}  // namespace

// Wherever the first start holds its place, a later start of the same user finds it: on the bus
// it shares, else through the runtime folder (also when it was given another bus, or none).
// Starts that share neither never meet.
TEST(RunningInstance, ALaterStartIsAnsweredWhereverTheFirstCanBeFoundAndOnlyThere) {
    TempTree tree;
    TempTree other;
    PrivateSessionBus bus1(tree), bus2(other);
    ASSERT_FALSE(bus1.address().empty()) << "dbus-daemon did not start";
    ASSERT_FALSE(bus2.address().empty()) << "dbus-daemon did not start";
    const fs::path folder = tree.path("runtime-a/halvex"), elsewhere = tree.path("runtime-b/halvex");
    struct Case {
        const char* what;
        shell::InstanceChannels first, later;
        bool meet;
        bool first_owns_name;
    } cases[] = {
        {"one folder, no bus", channels(folder), channels(folder), true, false},
        {"one bus, two folders", channels(folder, bus1.address()), channels(elsewhere, bus1.address()), true, true},
        {"one folder, two buses", channels(folder, bus1.address()), channels(folder, bus2.address()), true, true},
        {"one folder, the later start without a bus", channels(folder, bus1.address()), channels(folder), true, true},
        {"two folders, no bus", channels(folder), channels(elsewhere), false, false},
    };
    shell::testing::HostlessMainThread main_thread;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InstanceClaim first = shell::claim_instance(c.first);
        ASSERT_EQ(first.kind, InstanceClaim::Kind::First) << first.error;
        EXPECT_EQ(first.first->owns_bus_name(), c.first_owns_name);
        EXPECT_TRUE(first.first->holds_socket());
        // Served to a browser in every other case, as a window in the rest.
        const std::string url = ++n % 2 ? "http://127.0.0.1:4000/#token=t" + std::to_string(n) : "";
        int answers = 0;
        first.first->serve(main_thread.poster(), [&] {
            ++answers;
            return shell::InstanceAnswer{url};
        });

        InstanceClaim later = ask_while_looping(main_thread, c.later);
        if (!c.meet) {
            EXPECT_EQ(later.kind, InstanceClaim::Kind::First) << later.error;
            EXPECT_EQ(answers, 0);
            continue;
        }
        ASSERT_EQ(later.kind, InstanceClaim::Kind::Answered) << later.error;
        EXPECT_EQ(later.answer.dashboard_url, url);
        EXPECT_EQ(answers, 1);
        EXPECT_FALSE(later.first) << "a later start holds nothing";
    }
}

// A first start that never answers (stuck, or on its way out) holds a later one for a bounded
// time only; the later one then says so instead of starting a second Halvex.
TEST(RunningInstance, ALaterStartGivesUpOnAFirstThatNeverAnswers) {
    TempTree tree;
    PrivateSessionBus bus(tree);
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    const auto wait = std::chrono::milliseconds(300);
    struct Case {
        const char* what;
        shell::InstanceChannels first, later;
    } cases[] = {
        {"socket", channels(tree.path("a/halvex")), channels(tree.path("a/halvex"), {}, wait)},
        {"bus", channels(tree.path("b/halvex"), bus.address()), channels(tree.path("c/halvex"), bus.address(), wait)},
    };
    shell::testing::HostlessMainThread main_thread;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InstanceClaim first = shell::claim_instance(c.first);
        ASSERT_EQ(first.kind, InstanceClaim::Kind::First) << first.error;
        InstanceClaim later = ask_while_looping(main_thread, c.later);
        EXPECT_EQ(later.kind, InstanceClaim::Kind::NoAnswer);
        EXPECT_FALSE(later.error.empty());
    }
}
