#pragma once
// CountedLock: the recursive lock every lock of the program is, with the number
// of entries currently held. LockGuard: a scope guard that releases it once.
//
// The count changes only while the mutex is held, and a guard releases only
// what it acquired, so a thread can never release a lock it does not own and
// releasing a guard twice is harmless.

#include <atomic>
#include <cstdint>
#include <mutex>

namespace tolvo {

class CountedLock {
public:
    CountedLock() = default;
    CountedLock(const CountedLock&) = delete;
    CountedLock& operator=(const CountedLock&) = delete;

    void Acquire()
    {
        mutex_.lock();
        count_.fetch_add(1, std::memory_order_relaxed);
    }

    // Returns false without waiting when another thread holds the lock.
    bool TryAcquire()
    {
        if (!mutex_.try_lock())
            return false;
        count_.fetch_add(1, std::memory_order_relaxed);
        return true;
    }

    // Only the owning thread may call this, once per Acquire (LockGuard ensures it).
    void Release()
    {
        count_.fetch_sub(1, std::memory_order_relaxed);
        mutex_.unlock();
    }

    // Entries held by whichever thread owns the lock; for diagnostics and tests.
    int32_t Count() const { return count_.load(std::memory_order_relaxed); }

    // BasicLockable, so std::unique_lock and std::condition_variable_any work too.
    void lock() { Acquire(); }
    bool try_lock() { return TryAcquire(); }
    void unlock() { Release(); }

private:
    std::recursive_mutex mutex_;
    std::atomic<int32_t> count_ { 0 };
};

class LockGuard {
public:
    explicit LockGuard(CountedLock& lock)
        : lock_(lock)
    {
        lock_.Acquire();
        owns_ = true;
    }
    // Adopts a lock the caller already acquired (after a successful TryAcquire).
    LockGuard(CountedLock& lock, std::adopt_lock_t)
        : lock_(lock)
        , owns_(true)
    {
    }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;
    ~LockGuard() { Release(); }

    // Releases early; a second call (or the destructor afterwards) does nothing.
    void Release()
    {
        if (owns_) {
            owns_ = false;
            lock_.Release();
        }
    }
    bool Owns() const { return owns_; }

private:
    CountedLock& lock_;
    bool owns_ = false;
};

} // namespace tolvo
