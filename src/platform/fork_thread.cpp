#include "platform/fork_thread.hpp"
#include "platform/owned_thread.hpp"
#include "platform/sanitizer_build.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace halvex::platform {
namespace {

struct Request {
    const ChildPlan* plan = nullptr;
    ForkResult result;
    bool done = false;
};

class ForkThread {
public:
    ForkThread() : thread_("forker") {
        // Started with every signal blocked: signals go to the threads that handle them.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        started_ = thread_.start([this](const OwnedThread::Control&) { serve(); }).has_value();
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    ForkThread(const ForkThread&) = delete;
    ForkThread& operator=(const ForkThread&) = delete;

    // The forks asked for are made first; later ones are refused.
    ~ForkThread() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_.stop();
    }

    ForkResult fork_child(const ChildPlan& plan) {
        Request request;
        request.plan = &plan;
        std::unique_lock lock(mutex_);
        if (!started_) return {-1, EAGAIN};
        if (stopping_) return {-1, ECANCELED};
        queue_.push_back(&request);
        wake_.notify_all();
        done_.wait(lock, [&] { return request.done; });
        return request.result;
    }

private:
    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping, and every fork asked for is made
            Request* request = queue_.front();
            queue_.pop_front();
            // The child is started without a copy of the program's memory (vfork: it runs on
            // ours, this thread waiting, until its exec or exit): a copy would cost the page
            // tables' copy and then a fault on the first write to every page, for a child
            // that only execs. The child makes system calls only (exec_child); its signal
            // handlers, descriptors and mask are its own, every signal blocked until its exec,
            // and it never returns here. The address sanitizer cannot follow a shared stack,
            // so its build keeps the copying fork.
#if HALVEX_ADDRESS_SANITIZER
            const pid_t pid = ::fork();
#else
            const pid_t pid = ::vfork();
#endif
            if (pid == 0) exec_child(*request->plan);
            request->result = {pid, pid < 0 ? errno : 0};
            request->done = true;
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<Request*> queue_;
    bool started_ = false;   // set before the first request
    bool stopping_ = false;  // under mutex_
    // Declared last: ended before the queue goes.
    OwnedThread thread_;
};

}  // namespace

ForkResult fork_on_fork_thread(const ChildPlan& plan) {
    // Made at the first fork, so it goes at the process's exit before the statics made earlier
    // (the child registry among them), with its thread ended and joined.
    static ForkThread thread;
    return thread.fork_child(plan);
}

}  // namespace halvex::platform
