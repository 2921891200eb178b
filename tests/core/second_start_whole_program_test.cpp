// The real program started again while it runs for the same user: the later start starts
// nothing of its own, the running one answers, and the later one ends with the line saying
// what it did; the new version an update starts takes over only once the old one has ended.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "../platform/browser_host_client.hpp"
#include "../platform/program_run.hpp"
#include "module_status/module_install_record.hpp"

using namespace halvex;
using namespace halvex::test;
namespace fs = std::filesystem;

namespace {

const fs::path kProgram = fs::path(HALVEX_BUILD_DIR) / "halvex";

std::string dashboard_url(const ProgramRun& run) {
    static const std::regex line(R"(\[Halvex\] Dashboard: (\S+))");
    std::smatch m;
    const std::string out = run.stdout_text();
    return std::regex_search(out, m, line) ? m[1].str() : std::string();
}

// The exit status once the program has ended by itself, or nothing when it still runs.
std::optional<int> ended(ProgramRun& run) {
    int status = 0;
    if (!wait_until([&] { return ::waitpid(run.pid, &status, WNOHANG) == run.pid; })) return std::nullopt;
    run.pid = -1;
    return status;
}

}  // namespace

TEST(SecondStartWholeProgram, ALaterStartEndsWithTheRunningOnesAddressAndAnUpdatesNewVersionWaitsForTheOld) {
    TempTree tree;
    PrivateSessionBus bus(tree);
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    const std::string on_the_bus = "DBUS_SESSION_BUS_ADDRESS=" + bus.address();
    fs::create_directories(tree.path("work"));
    ProgramRun first = start_program(tree, kProgram, {}, tree.path("work"), "first", {on_the_bus});
    std::string url;
    ASSERT_TRUE(wait_until([&] { return !(url = dashboard_url(first)).empty(); })) << first.stderr_text();

    // What a start does first: clear what an interrupted module install left. A later start
    // comes before that.
    const fs::path staging = module_status::module_staging_dir(tree.path("home/localappdata/Halvex/modules/argb"));
    fs::create_directories(staging);
    fs::create_directories(tree.path("runtime-2"));
    struct Later {
        const char* what;
        std::vector<std::string> env;
    } laters[] = {
        {"through the runtime folder, without a bus", {}},
        {"on the bus, from another runtime folder", {on_the_bus, "XDG_RUNTIME_DIR=" + tree.path("runtime-2").string()}},
    };
    int n = 0;
    for (const auto& later : laters) {
        SCOPED_TRACE(later.what);
        ProgramRun run = start_program(tree, kProgram, {}, tree.path("work"), "later-" + std::to_string(++n), later.env);
        const auto status = ended(run);
        ASSERT_TRUE(status) << "a second Halvex runs: " << run.stdout_text();
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
        EXPECT_EQ(run.stdout_text(), "[Halvex] Halvex is already running. Dashboard: " + url + "\n");
        EXPECT_EQ(run.stderr_text(), "");
        EXPECT_TRUE(fs::exists(staging)) << "the later start cleared the module folder";
        EXPECT_TRUE(process_alive(first.pid));
    }
    auto dash = dashboard_of(first.stdout_text());
    ASSERT_TRUE(dash);
    EXPECT_TRUE(invoke(*dash, "get_poll_rate", nlohmann::json::object()).contains("ok")) << "the first still answers";

    // The new version an update starts names the one it replaces; it takes over once that one
    // has ended, instead of bringing it forward and leaving nothing running.
    ProgramRun next = start_program(tree, kProgram, {}, tree.path("work"), "next",
                                    {on_the_bus, "HALVEX_REPLACES_PID=" + std::to_string(first.pid)});
    const std::string waiting =
        "[Halvex] Waiting for the Halvex this update replaces (PID " + std::to_string(first.pid) + ") to end...\n";
    ASSERT_TRUE(wait_until([&] { return next.stdout_text().find(waiting) != std::string::npos; }))
        << next.stdout_text();
    ::kill(first.pid, SIGTERM);
    first.wait();
    std::string next_url;
    ASSERT_TRUE(wait_until([&] { return !(next_url = dashboard_url(next)).empty(); })) << next.stdout_text();
    EXPECT_NE(next_url, url);
    EXPECT_EQ(next.stdout_text().find("already running"), std::string::npos);
    EXPECT_FALSE(fs::exists(staging)) << "it started as the first";
    ::kill(next.pid, SIGTERM);
    next.wait();
}
