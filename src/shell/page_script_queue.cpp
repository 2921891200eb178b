/*
 * Holds feed scripts as one joined string with a count, handing them back whole on release.
 */
#include "shell/page_script_queue.hpp"

#include <algorithm>
#include <utility>

namespace halvex::shell {

PageScriptQueue::PageScriptQueue(std::size_t limit) : limit_(std::max<std::size_t>(limit, 1)) {}

std::string PageScriptQueue::feed(const std::string& script, bool page_seen) {
    if (page_seen) return urgent(script);
    held_ += script;
    // With limit 300, the 300th held reading releases all 300 together with itself.
    if (++held_count_ < limit_) return {};
    return release();
}

std::string PageScriptQueue::urgent(const std::string& script) {
    std::string out = release();
    out += script;
    return out;
}

std::string PageScriptQueue::release() {
    held_count_ = 0;
    return std::exchange(held_, {});
}

}  // namespace halvex::shell
