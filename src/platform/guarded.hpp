#pragma once
// A value behind a mutex that remembers when a holder left by an exception: later users
// can then see the value may be half-updated and skip it, as the callers require.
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
        Lock(Guarded& owner, std::unique_lock<std::mutex> lock)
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
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };

    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // Blocks for the lock. The caller checks poisoned() before trusting the value.
    Lock lock() { return Lock(*this, std::unique_lock<std::mutex>(mutex_)); }

    // Takes the lock only when it is free; used on emergency paths that must never wait on
    // a lock their own thread may hold.
    std::optional<Lock> try_lock() {
        std::unique_lock<std::mutex> l(mutex_, std::try_to_lock);
        if (!l.owns_lock()) return std::nullopt;
        return Lock(*this, std::move(l));
    }

    bool is_poisoned() const { return poisoned_; }
    // For tests that need a poisoned slot without failing a thread.
    void poison_for_test() { poisoned_ = true; }

private:
    std::mutex mutex_;
    T value_{};
    bool poisoned_ = false;
};

}  // namespace halvex::platform
