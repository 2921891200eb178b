#include "shell/main_thread_queue.hpp"

#include <cerrno>
#include <system_error>

namespace halvex::shell {

MainThreadQueue::MainThreadQueue() {
    if (!wake_.valid()) throw std::system_error(errno, std::generic_category(), "cannot make the main thread's wake event");
}

// The wake event is raised and cleared under the lock: it is up exactly while work waits.
void MainThreadQueue::post(Work work) {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(work));
    wake_.raise();
}

std::optional<MainThreadQueue::Work> MainThreadQueue::next() {
    std::lock_guard lock(mutex_);
    std::optional<Work> work;
    if (!posted_.empty()) {
        work = std::move(posted_.front());
        posted_.pop_front();
    }
    if (posted_.empty()) wake_.clear();
    return work;
}

std::size_t MainThreadQueue::pending() {
    std::lock_guard lock(mutex_);
    return posted_.size();
}

}  // namespace halvex::shell
