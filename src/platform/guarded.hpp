#pragma once
// A value behind a mutex that remembers when a holder left by an exception: later users
// can then see the value may be half-updated and skip it, as the callers require.
#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace halvex::platform {

template <typename T>
class Guarded {
public:
    class Lock {
    public:
        Lock(Guarded& owner, std::unique_lock<std::timed_mutex> lock)
            : owner_(&owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}
        Lock(Lock&& other) noexcept = default;
        Lock& operator=(Lock&&) = delete;
        ~Lock() {
            if (owner_ && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
        }
        T& operator*() { return owner_->value_; }
        T* operator->() { return &owner_->value_; }
        bool poisoned() const { return owner_->poisoned_; }

    private:
        Guarded* owner_;
        std::unique_lock<std::timed_mutex> lock_;
        int exceptions_;
    };

    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // Blocks for the lock. The caller checks poisoned() before trusting the value.
    Lock lock() { return Lock(*this, std::unique_lock<std::timed_mutex>(mutex_)); }

    // Takes the lock only when it is free; used on emergency paths that must never wait on
    // a lock their own thread may hold.
    std::optional<Lock> try_lock() {
        std::unique_lock<std::timed_mutex> l(mutex_, std::try_to_lock);
        if (!l.owns_lock()) return std::nullopt;
        return Lock(*this, std::move(l));
    }

    // Takes the lock when it becomes free within timeout; used by the stop sequence, which
    // must neither wait forever on a slot held by a stuck writer nor on its own thread.
    template <typename Rep, typename Period>
    std::optional<Lock> try_lock_for(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock<std::timed_mutex> l(mutex_, timeout);
        if (!l.owns_lock()) return std::nullopt;
        return Lock(*this, std::move(l));
    }

    // For tests that need a poisoned slot without failing a thread.
    void poison_for_test() { poisoned_ = true; }

private:
    std::timed_mutex mutex_;
    T value_{};
    bool poisoned_ = false;
};

}  // namespace halvex::platform
