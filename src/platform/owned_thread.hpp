#pragma once
// One thread and the one object that owns it: the start, the stop request, the wake-up, the
// join, and a stop or an end of the owner on the thread itself, in one place for every worker
// of the program.
//
// A start begins a run: a new thread runs the body, which is handed the run's Control (the
// stop request and the waits). The owner's wake() ends the run's current wait early (a
// wake-up given while the body does not wait is kept for its next wait, so none is lost);
// request_stop() marks the run stopped and ends its waits; stop() also waits for the thread's
// end and joins it. A new start first stops the run before it and waits for its end, so two
// runs of one owner never overlap. The destructor stops.
//
// On its own thread (the body, or what it calls, stops the owner: a fatal error there running
// the program's stop, say) a thread cannot wait for itself. Then:
// - stop() only requests the stop; the thread stays with the owner, and the join is done by
//   the next stop(), start() or the destructor called from another thread;
// - start() or the destructor hands the thread, which is on its way out, to the process's
//   reaper, which joins it once its body has returned: at the next hand-over, and at the
//   latest when the reaper itself goes at the process's exit (it is made before the first
//   owner, so it goes after the last). A body that destroys or restarts its own owner must
//   return soon after and touch nothing of the owner then.
// No thread is ever detached.
//
// The body must not throw (run it inside run_guarded). The owner's calls may come from any
// threads at once.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace halvex::platform {

namespace owned_thread_detail {
struct Run;
}

class OwnedThread {
public:
    using Clock = std::chrono::steady_clock;

    // What one run sees of itself. Copies share the run; one may outlive the owner.
    class Control {
    public:
        // A control of no run: stopped, its waits return false at once.
        Control() = default;
        bool stop_requested() const;
        // Waits until a wake-up (one given since the last wait counts), the stop, or the time.
        // Each answers false once the stop is requested, else true.
        bool wait() const;
        bool wait_for(Clock::duration duration) const;
        bool wait_until(Clock::time_point time) const;

    private:
        friend class OwnedThread;
        explicit Control(std::shared_ptr<owned_thread_detail::Run> run) : run_(std::move(run)) {}
        std::shared_ptr<owned_thread_detail::Run> run_;
    };
    using Body = std::function<void(const Control&)>;

    // name: the thread's name as the system shows it (at most 15 bytes are kept).
    explicit OwnedThread(std::string name);
    ~OwnedThread();
    OwnedThread(const OwnedThread&) = delete;
    OwnedThread& operator=(const OwnedThread&) = delete;

    // Stops the run before (waits for its end) and starts body on a new thread; answers the new
    // run's control. Nothing once closed, or when no thread could be had: nothing new runs then.
    std::optional<Control> start(Body body);
    // Ends the current or next wait of the run under way early.
    void wake();
    // Marks the run under way stopped and ends its waits; does not wait.
    void request_stop();
    // Requests the stop, then waits for the run's end and joins its thread; on the run's own
    // thread it only requests (see above).
    void stop();
    // As stop(), for that run only: a later run goes on (its start waited for that one's end).
    void stop_run(const Control& run);
    // Waits at most limit for the run's body to return, then joins its thread; true when it
    // returned (or none runs). Never waits on the run's own thread: false there.
    bool join_within(std::chrono::milliseconds limit);
    // Stops as stop() does, for good: no start is taken afterwards.
    void close();
    bool closed() const;

    // Whether a run's body is under way (started and not yet returned).
    bool running() const;
    // The control of the latest run (a stopped one before the first start).
    Control control() const;
    // Whether the caller is the thread of the latest run.
    bool on_own_thread() const;

private:
    const std::string name_;
    mutable std::mutex mutex_;
    std::shared_ptr<owned_thread_detail::Run> run_;  // the latest run, under mutex_
    std::thread thread_;                            // its thread until joined, under mutex_
    bool closed_ = false;                           // under mutex_
};

}  // namespace halvex::platform
