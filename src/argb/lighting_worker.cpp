/*
 * Runs queued jobs on one thread, started on the first request, with at most one waiting body per
 * job kind in waiting_. request stores the body and starts or wakes the thread; loop takes a first
 * build before an apply, runs it outside the lock, then clears busy_ and notifies changed_, which
 * await_idle waits on. stopping_, set under the lock by the destructor, makes request drop work
 * and loop return.
 */
#include "argb/lighting_worker.hpp"

#include <utility>

#include "platform/thread_guard.hpp"

namespace halvex::argb {

LightingWorker::~LightingWorker() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.close();
}

void LightingWorker::request(Job job, std::function<void()> body) {
    bool start = false;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        waiting_[static_cast<std::size_t>(job)] = std::move(body);
        // The flag is raised under the lock before the thread can take the job, so it is never
        // false while an apply waits.
        if (job == Job::Apply) apply_in_flight_.store(true);
        // Only the first request starts the thread; every later one just wakes it.
        start = !std::exchange(started_, true);
    }
    if (!start) {
        thread_.wake();
        return;
    }
    // The thread looks at what waits before it first sleeps.
    if (thread_.start([this](const platform::OwnedThread::Control& control) { loop(control); })) return;
    if (thread_.closed()) return;  // stopped meanwhile: nothing is done
    {
        std::lock_guard lock(mutex_);
        // Resetting started_ lets a later request try to start the thread again.
        started_ = false;
    }
    platform::throw_failure("failed to spawn thread");
}

void LightingWorker::await_idle() {
    // On its own thread busy_ stays true until the current job returns, so waiting here would
    // never end.
    if (thread_.on_own_thread()) return;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopping_ || (!busy_ && !waiting_[0] && !waiting_[1]); });
}

void LightingWorker::loop(const platform::OwnedThread::Control& control) {
    for (;;) {
        Job job = Job::FirstBuild;
        std::function<void()> body;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            if (waiting_[0] || waiting_[1]) {
                job = waiting_[0] ? Job::FirstBuild : Job::Apply;
                body = std::exchange(waiting_[static_cast<std::size_t>(job)], nullptr);
                busy_ = true;
            }
        }
        if (!body) {
            if (!control.wait()) return;
            continue;
        }
        (void)platform::run_guarded(job == Job::FirstBuild ? "argb_state_build" : "apply_worker", body);
        // The body (and what it holds) goes before the worker says it is idle.
        body = nullptr;
        {
            std::lock_guard lock(mutex_);
            busy_ = false;
            // The flag stays true when another apply was asked for while this one ran.
            if (job == Job::Apply && !waiting_[static_cast<std::size_t>(Job::Apply)]) apply_in_flight_.store(false);
        }
        changed_.notify_all();
    }
}

}  // namespace halvex::argb
