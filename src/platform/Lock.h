#pragma once
// CountedLock: the recursive lock every lock of the program is, with the number
// of entries currently held. LockGuard: a scope guard that releases it once.
//
// The count changes only while the mutex is held, a release by a thread that
// does not hold the lock does nothing, and a guard releases only what it
// acquired, so a thread can never release a lock it does not own and
// releasing a guard twice is harmless.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

namespace tolvo {

class CountedLock {
public:
    CountedLock() = default;
    CountedLock(const CountedLock&) = delete;
    CountedLock& operator=(const CountedLock&) = delete;

    void Acquire()
    {
        mutex_.lock();
        Enter();
    }

    // Returns false without waiting when another thread holds the lock.
    bool TryAcquire()
    {
        if (!mutex_.try_lock())
            return false;
        Enter();
        return true;
    }

    // Leaves one entry. Does nothing when the calling thread does not hold
    // the lock (so a stray release can neither unlock another thread's lock
    // nor drive the count below zero); LockGuard pairs the calls anyway.
    void Release()
    {
        if (owner_.load(std::memory_order_relaxed) != std::this_thread::get_id())
            return;
        if (count_.fetch_sub(1, std::memory_order_relaxed) == 1)
            owner_.store(std::thread::id(), std::memory_order_relaxed);
        mutex_.unlock();
    }

    // Entries held by whichever thread owns the lock; for diagnostics and tests.
    int32_t Count() const { return count_.load(std::memory_order_relaxed); }
    // True on the thread that holds the lock.
    bool HeldByCurrentThread() const { return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

    // BasicLockable, so std::unique_lock and std::condition_variable_any work too.
    void lock() { Acquire(); }
    bool try_lock() { return TryAcquire(); }
    void unlock() { Release(); }

private:
    // With the mutex held: one more entry of this thread.
    void Enter()
    {
        owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
        count_.fetch_add(1, std::memory_order_relaxed);
    }

    std::recursive_mutex mutex_;
    // Changed only by the holder; another thread reading it can only see
    // "not me", whatever it reads, so a relaxed load answers "do I hold it?".
    std::atomic<std::thread::id> owner_ {};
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
