#include "platform/run_gate.hpp"

namespace halvex::platform {

bool RunGate::run(const std::function<void()>& fn) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    running_on_.store(std::this_thread::get_id());
    struct Done {
        std::atomic<std::thread::id>& running_on;
        ~Done() { running_on.store(std::thread::id()); }
    } done{running_on_};
    fn();
    return true;
}

void RunGate::close() {
    if (running_on_.load() == std::this_thread::get_id()) {
        // Called from the work itself, which holds the lock: the work's own later steps see it.
        closed_ = true;
        return;
    }
    std::lock_guard lock(mutex_);
    closed_ = true;
}

bool RunGate::closed() const {
    if (running_on_.load() == std::this_thread::get_id()) return closed_;
    std::lock_guard lock(mutex_);
    return closed_;
}

}  // namespace halvex::platform
