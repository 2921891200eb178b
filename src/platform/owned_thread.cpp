#include "platform/owned_thread.hpp"

#include <condition_variable>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/thread_name.hpp"

namespace halvex::platform {

namespace owned_thread_detail {

// One run: its stop, its kept wake-up and whether its body has returned.
struct Run {
    std::mutex mutex;
    std::condition_variable changed;
    bool stop = false;    // under mutex
    bool woken = false;   // under mutex: a wake-up not yet taken by a wait
    bool ended = false;   // under mutex: the body has returned
    std::thread::id id;   // the run's thread; set under the owner's lock before the owner lets it go
};

}  // namespace owned_thread_detail

using owned_thread_detail::Run;

namespace {

void request_stop_of(Run& run) {
    {
        std::lock_guard lock(run.mutex);
        run.stop = true;
    }
    run.changed.notify_all();
}

bool has_ended(Run& run) {
    std::lock_guard lock(run.mutex);
    return run.ended;
}

void wait_ended(Run& run) {
    std::unique_lock lock(run.mutex);
    run.changed.wait(lock, [&] { return run.ended; });
}

// The threads whose owner went (or began a new run) on the thread itself, kept until they can
// be joined: those whose body has returned at each hand-over, the rest when the reaper goes.
class ThreadReaper {
public:
    ThreadReaper() = default;
    ThreadReaper(const ThreadReaper&) = delete;
    ThreadReaper& operator=(const ThreadReaper&) = delete;
    ~ThreadReaper() {
        std::vector<Entry> left;
        {
            std::lock_guard lock(mutex_);
            left.swap(entries_);
        }
        for (Entry& entry : left) entry.thread.join();
    }

    void take(std::thread thread, std::shared_ptr<Run> run) {
        std::vector<std::thread> ended;
        {
            std::lock_guard lock(mutex_);
            for (auto it = entries_.begin(); it != entries_.end();) {
                if (has_ended(*it->run)) {
                    ended.push_back(std::move(it->thread));
                    it = entries_.erase(it);
                } else {
                    ++it;
                }
            }
            entries_.push_back({std::move(thread), std::move(run)});
        }
        // Their bodies have returned: what is left of them is the thread's own exit.
        for (std::thread& t : ended) t.join();
    }

private:
    struct Entry {
        std::thread thread;
        std::shared_ptr<Run> run;
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;
};

ThreadReaper& thread_reaper() {
    static ThreadReaper reaper;
    return reaper;
}

}  // namespace

bool OwnedThread::Control::stop_requested() const {
    if (!run_) return true;
    std::lock_guard lock(run_->mutex);
    return run_->stop;
}

bool OwnedThread::Control::wait() const {
    if (!run_) return false;
    std::unique_lock lock(run_->mutex);
    run_->changed.wait(lock, [&] { return run_->stop || run_->woken; });
    run_->woken = false;
    return !run_->stop;
}

bool OwnedThread::Control::wait_for(Clock::duration duration) const {
    // A wait longer than the clock can count to is a wait without a time.
    if (duration >= Clock::time_point::max() - Clock::now()) return wait();
    return wait_until(Clock::now() + duration);
}

bool OwnedThread::Control::wait_until(Clock::time_point time) const {
    if (!run_) return false;
    std::unique_lock lock(run_->mutex);
    run_->changed.wait_until(lock, time, [&] { return run_->stop || run_->woken; });
    run_->woken = false;
    return !run_->stop;
}

OwnedThread::OwnedThread(std::string name) : name_(std::move(name)) {
    // Made before the first owner, the reaper goes after the last.
    (void)thread_reaper();
}

OwnedThread::~OwnedThread() {
    stop();
    std::thread left;
    std::shared_ptr<Run> run;
    {
        std::lock_guard lock(mutex_);
        left = std::move(thread_);
        run = run_;
    }
    // Only on the run's own thread is it still here: the owner goes while its thread ends.
    if (left.joinable()) thread_reaper().take(std::move(left), std::move(run));
}

std::optional<OwnedThread::Control> OwnedThread::start(Body body) {
    for (;;) {
        std::shared_ptr<Run> previous;
        std::thread previous_thread;
        std::optional<Control> started;
        bool own = false;
        {
            std::lock_guard lock(mutex_);
            if (closed_) return std::nullopt;
            previous = run_;
            own = previous && previous->id == std::this_thread::get_id();
            if (!previous || own || has_ended(*previous)) {
                if (previous) request_stop_of(*previous);
                auto run = std::make_shared<Run>();
                std::thread created;
                try {
                    created = std::thread([run, body = std::move(body), name = name_]() mutable {
                        name_this_thread(name);
                        body(Control(run));
                        body = nullptr;  // what it holds goes before the run counts as ended
                        {
                            std::lock_guard ended_lock(run->mutex);
                            run->ended = true;
                        }
                        run->changed.notify_all();
                    });
                } catch (const std::system_error&) {
                    return std::nullopt;
                }
                run->id = created.get_id();
                previous_thread = std::move(thread_);
                thread_ = std::move(created);
                started = Control(run);
                run_ = std::move(run);
            } else {
                // Empty when another caller holds the thread to join it.
                previous_thread = std::move(thread_);
            }
        }
        if (started) {
            if (previous_thread.joinable()) {
                // The run before is this very thread, which ends once its body returns; or its
                // body has returned already and only the join was left.
                if (own) thread_reaper().take(std::move(previous_thread), std::move(previous));
                else previous_thread.join();
            }
            return started;
        }
        request_stop_of(*previous);
        if (previous_thread.joinable()) previous_thread.join();
        else wait_ended(*previous);
        // The next round starts the new run, unless another start came first: that run is then
        // the one before, and is stopped in turn.
    }
}

void OwnedThread::wake() {
    std::shared_ptr<Run> run;
    {
        std::lock_guard lock(mutex_);
        run = run_;
    }
    if (!run) return;
    {
        std::lock_guard lock(run->mutex);
        run->woken = true;
    }
    run->changed.notify_all();
}

void OwnedThread::request_stop() {
    std::lock_guard lock(mutex_);
    if (run_) request_stop_of(*run_);
}

void OwnedThread::stop() { stop_run(control()); }

void OwnedThread::stop_run(const Control& control) {
    const std::shared_ptr<Run>& run = control.run_;
    if (!run) return;
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        request_stop_of(*run);
        if (run->id == std::this_thread::get_id()) return;  // joined later, from another thread
        if (run_ == run) thread = std::move(thread_);
    }
    if (thread.joinable()) thread.join();
    else wait_ended(*run);  // another caller joins it (a later start, say), or it was joined before
}

bool OwnedThread::join_within(std::chrono::milliseconds limit) {
    std::shared_ptr<Run> run;
    {
        std::lock_guard lock(mutex_);
        if (!run_) return true;
        if (run_->id == std::this_thread::get_id()) return false;
        run = run_;
    }
    {
        std::unique_lock lock(run->mutex);
        if (!run->changed.wait_for(lock, limit, [&] { return run->ended; })) return false;
    }
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        if (run_ == run) thread = std::move(thread_);
    }
    if (thread.joinable()) thread.join();
    return true;
}

void OwnedThread::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    stop();
}

bool OwnedThread::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

bool OwnedThread::running() const {
    std::lock_guard lock(mutex_);
    return run_ && !has_ended(*run_);
}

OwnedThread::Control OwnedThread::control() const {
    std::lock_guard lock(mutex_);
    return Control(run_);
}

bool OwnedThread::on_own_thread() const {
    std::lock_guard lock(mutex_);
    return run_ && run_->id == std::this_thread::get_id();
}

}  // namespace halvex::platform
