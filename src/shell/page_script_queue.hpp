#pragma once
// The scripts a window host sends one page: events and command replies. While the page can
// be seen each goes at once. While it cannot, the readings of a steady feed (telemetry) wait
// and go later, together as one script, in the order they were sent: when the page is seen
// again, ahead of the next message that cannot wait, or once the limit of held readings is
// reached. None is left out or merged, so the page ends where it would have been had it
// taken each at once, and nothing wakes it for the readings in between.
#include <cstddef>
#include <string>

namespace halvex::shell {

// Each script is a whole statement ending in ';', so that joined scripts run one after another.
class PageScriptQueue {
public:
    // At most limit readings wait (at least one).
    explicit PageScriptQueue(std::size_t limit);

    // A reading of the feed: what to run in the page now (empty while it waits).
    std::string feed(const std::string& script, bool page_seen);
    // A message that cannot wait: the held readings, then it.
    std::string urgent(const std::string& script);
    // The page is seen again: every held reading (empty when none).
    std::string release();

    std::size_t held() const { return held_count_; }

private:
    std::size_t limit_;
    std::string held_;
    std::size_t held_count_ = 0;
};

}  // namespace halvex::shell
