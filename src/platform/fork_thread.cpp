#include "platform/fork_thread.hpp"
#include "platform/sanitizer_build.hpp"
#include "platform/thread_name.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace halvex::platform {
namespace {

struct Request {
    const ChildPlan* plan = nullptr;
    ForkResult result;
    bool done = false;
};

class ForkThread {
public:
    ForkThread() {
        // Started with every signal blocked: signals go to the threads that handle them.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        std::thread([this] {
            name_this_thread("forker");
            serve();
        }).detach();
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }

    ForkResult fork_child(const ChildPlan& plan) {
        Request request;
        request.plan = &plan;
        std::unique_lock lock(mutex_);
        queue_.push_back(&request);
        wake_.notify_all();
        done_.wait(lock, [&] { return request.done; });
        return request.result;
    }

private:
    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return !queue_.empty(); });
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
};

}  // namespace

ForkResult fork_on_fork_thread(const ChildPlan& plan) {
    // Never destroyed: the thread serves until the program's last moment.
    static ForkThread* const thread = new ForkThread();
    return thread->fork_child(plan);
}

}  // namespace halvex::platform
