// Work handed to the main thread (run_on_main) with the program's own main loop running: in
// order, on the main thread, outside the library's dispatch, in a loop nested in other work
// too, and never holding back the library's own events of the hand-over's priority.
#include <gtest/gtest.h>
#include <glib.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "app_config/app_config.hpp"
#include "shell/browser_host.hpp"

using namespace halvex;
using namespace halvex::shell;

namespace {

// Thrown by the last work to end the loop (it ends no other way while the program runs).
struct LoopDone {};

struct Ran {
    int poster;
    int sequence;
    bool on_main;
    int dispatch_depth;  // 0: outside any of the library's dispatches
};

// Runs the host's loop; `setup` runs as its first work, on the main thread.
void run_loop(const std::function<void(BrowserApp&)>& setup) {
    ShellHandlers handlers;
    BrowserApp* host = nullptr;
    handlers.setup = [&](App&) -> std::optional<std::string> {
        setup(*host);
        return std::nullopt;
    };
    BrowserApp app(app_config::build_app_context(app_config::PAGE_ASSETS), handlers);
    host = &app;
    EXPECT_THROW(app.run_event_loop(), LoopDone);
}

TEST(MainThreadHandover, WorkFromManyThreadsRunsOnTheMainThreadInOrderOutsideTheDispatch) {
    constexpr int kPosters = 4, kEach = 300;
    const auto main_thread = std::this_thread::get_id();
    std::vector<Ran> ran;  // main thread only
    std::vector<std::thread> posters;
    std::thread closer;
    run_loop([&](BrowserApp& app) {
        for (int p = 0; p < kPosters; ++p)
            posters.emplace_back([&, p] {
                for (int i = 0; i < kEach; ++i)
                    app.run_on_main([&, p, i] {
                        ran.push_back({p, i, std::this_thread::get_id() == main_thread, g_main_depth()});
                    });
            });
        closer = std::thread([&] {
            for (auto& t : posters) t.join();
            app.run_on_main([] { throw LoopDone{}; });
        });
    });
    closer.join();
    ASSERT_EQ(ran.size(), static_cast<std::size_t>(kPosters * kEach));
    std::vector<int> next(kPosters, 0);
    for (const auto& r : ran) {
        EXPECT_EQ(r.sequence, next[r.poster]++) << "poster " << r.poster;
        EXPECT_TRUE(r.on_main);
        EXPECT_EQ(r.dispatch_depth, 0) << "ran inside the library's dispatch";
    }
}

// Work that waits in a loop of its own (as a library's modal wait would) still gets what is
// handed over meanwhile, in the order it was posted.
TEST(MainThreadHandover, WorkPostedWhileTheMainThreadWaitsInANestedLoopRunsInIt) {
    std::vector<std::string> ran;
    std::thread late;
    run_loop([&](BrowserApp& app) {
        app.run_on_main([&] {
            ran.push_back("waiting starts");
            late = std::thread([&] { app.run_on_main([&] { ran.push_back("posted from a thread meanwhile"); }); });
            while (ran.size() < 3) g_main_context_iteration(nullptr, TRUE);
            ran.push_back("waiting ends");
            app.run_on_main([] { throw LoopDone{}; });
        });
        app.run_on_main([&] { ran.push_back("posted before the wait"); });
    });
    late.join();
    EXPECT_EQ(ran, (std::vector<std::string>{"waiting starts", "posted before the wait",
                                             "posted from a thread meanwhile", "waiting ends"}));
}

// Work that keeps posting more work leaves the library's turn its place: the library's own
// event of the same priority as the hand-over's watch (the default one), raised while the chain
// goes on, is dispatched at the next turn. Only that priority is checked: an event of a
// lower one (an idle callback, the toolkit's redraw) is not dispatched while the watch is ready
// at each turn, so it waits until the chain ends.
TEST(MainThreadHandover, WorkThatPostsWorkLeavesTheLibrarysEventsOfItsPriorityTheirTurn) {
    bool idle_ran = false;
    int chained = 0;
    std::function<void()> step;  // each run posts it again: it outlives the loop
    run_loop([&](BrowserApp& app) {
        step = [&] {
            if (idle_ran || ++chained > 100000) throw LoopDone{};
            if (chained == 10)
                g_idle_add_full(
                    G_PRIORITY_DEFAULT,
                    [](gpointer flag) -> gboolean {
                        *static_cast<bool*>(flag) = true;
                        return G_SOURCE_REMOVE;
                    },
                    &idle_ran, nullptr);
            app.run_on_main(step);
        };
        app.run_on_main(step);
    });
    EXPECT_TRUE(idle_ran) << "the chain of posted work ran " << chained << " times without a turn of the loop";
    EXPECT_EQ(chained, 10) << "the event raised at the 10th step waited for more steps";
}

}  // namespace
