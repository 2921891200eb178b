/*
 * Drives PageScriptQueue through a table of cases, each with its own queue and limit. run maps
 * each step to feed (with the seen flag), urgent or release, and the test compares the script
 * returned for the page to run right then. After a case's last step, held() must equal the count
 * of readings still waiting.
 */
#include "shell/page_script_queue.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using halvex::shell::PageScriptQueue;

namespace {

// One step sent to the queue and what the page must run right then.
struct Step {
    // kind picks which queue call the step makes; a release step leaves script empty.
    enum Kind { feed_seen, feed_unseen, urgent, release } kind;
    std::string script;
    std::string runs_now;
};

std::string run(PageScriptQueue& q, const Step& s) {
    switch (s.kind) {
        case Step::feed_seen: return q.feed(s.script, true);
        case Step::feed_unseen: return q.feed(s.script, false);
        case Step::urgent: return q.urgent(s.script);
        case Step::release: return q.release();
    }
    // Reached only if kind is outside the enum; no case expects this string, so such a step fails.
    return "unreachable";
}

}  // namespace

TEST(PageScriptQueue, ReadingsWaitWhileUnseenAndGoInOrderAheadOfWhatComesNext) {
    struct Case {
        const char* what;
        std::size_t limit;
        std::vector<Step> steps;
        // Readings still held after the last step. Example: with limit 10, a is fed unseen, then
        // an urgent reply returns "a;reply;", then b is fed unseen, so 1 remains.
        std::size_t held_after;
    };
    const Case cases[] = {
        {"seen: every reading at once", 10, {{Step::feed_seen, "a;", "a;"}, {Step::feed_seen, "b;", "b;"}}, 0},
        {"unseen: held, then all in order when seen again",
         10,
         {{Step::feed_unseen, "a;", ""}, {Step::feed_unseen, "b;", ""}, {Step::release, "", "a;b;"},
          {Step::release, "", ""}},
         0},
        {"a message that cannot wait goes at once, after the held readings",
         10,
         {{Step::feed_unseen, "a;", ""}, {Step::urgent, "reply;", "a;reply;"}, {Step::feed_unseen, "b;", ""}},
         1},
        {"an urgent message with nothing held is just itself", 10, {{Step::urgent, "notice;", "notice;"}}, 0},
        {"a reading while seen brings the held ones first",
         10,
         {{Step::feed_unseen, "a;", ""}, {Step::feed_seen, "b;", "a;b;"}},
         0},
        {"at the limit every held reading goes, and holding starts over",
         3,
         {{Step::feed_unseen, "a;", ""}, {Step::feed_unseen, "b;", ""}, {Step::feed_unseen, "c;", "a;b;c;"},
          {Step::feed_unseen, "d;", ""}, {Step::release, "", "d;"}},
         0},
        {"a limit of zero holds nothing", 0, {{Step::feed_unseen, "a;", "a;"}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PageScriptQueue q(c.limit);
        // The step index names which step of the case failed.
        for (std::size_t i = 0; i < c.steps.size(); ++i) EXPECT_EQ(run(q, c.steps[i]), c.steps[i].runs_now) << "step " << i;
        EXPECT_EQ(q.held(), c.held_after);
    }
}
