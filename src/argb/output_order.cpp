/*
 * Serialises outputs with a ticket scheme: each Turn takes next_turn_ and waits on turn_changed_
 * until serving_ reaches it, then passes the turn by incrementing serving_ in its destructor, so a
 * send that throws still hands it on. Within a turn, last_sent_ and last_whole_ decide whether a
 * generation may still go out.
 */
#include "argb/output_order.hpp"

namespace halvex::argb {

// One caller's turn: taken in arrival order, held while it sends, passed on however the send
// ends.
class OutputOrder::Turn {
public:
    explicit Turn(OutputOrder& order) : order_(order) {
        std::unique_lock lock(order_.mutex_);
        const std::uint64_t mine = order_.next_turn_++;
        order_.turn_changed_.wait(lock, [&] { return order_.serving_ == mine; });
    }
    ~Turn() {
        {
            std::lock_guard lock(order_.mutex_);
            ++order_.serving_;
        }
        order_.turn_changed_.notify_all();
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

private:
    OutputOrder& order_;
};

OutputFate OutputOrder::send_in_order(std::uint64_t generation, const std::function<void()>& send) {
    Turn turn(*this);
    {
        std::lock_guard lock(mutex_);
        // Example: last_sent_ 7 and last_whole_ 5; generation 6 is older than a partial output but
        // newer than the last whole one, giving StateOwed, while generation 4 gives Superseded.
        if (generation < last_sent_) return last_whole_ >= generation ? OutputFate::Superseded : OutputFate::StateOwed;
        last_sent_ = last_whole_ = generation;
    }
    // send runs outside mutex_ but inside the turn, so last_sent and turns_asked stay readable
    // while it sends.
    send();
    return OutputFate::Sent;
}

bool OutputOrder::send_part_in_order(std::uint64_t generation, const std::function<void()>& send) {
    Turn turn(*this);
    {
        std::lock_guard lock(mutex_);
        if (generation < last_sent_) return false;
        // A partial output leaves last_whole_ alone, so an older whole output that comes later is
        // answered StateOwed.
        last_sent_ = generation;
    }
    send();
    return true;
}

void OutputOrder::send_in_turn(const std::function<void()>& send) {
    Turn turn(*this);
    send();
}

std::uint64_t OutputOrder::last_sent() const {
    std::lock_guard lock(mutex_);
    return last_sent_;
}

std::uint64_t OutputOrder::turns_asked() const {
    std::lock_guard lock(mutex_);
    return next_turn_;
}

}  // namespace halvex::argb
