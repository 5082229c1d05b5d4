/*
 * Reads monotonic time and lets a replaceable clock, held in one atomic pointer, feed the 32-bit
 * tick count; the virtual clock moves its own atomic time and then runs its hook.
 */
#include "platform/Clock.h"

#include <ctime>

namespace tolvo {

namespace {

std::atomic<Clock*> tickClock { nullptr };

} // namespace

int64_t MonotonicNowMs()
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int64_t MonotonicClock::NowMs() const { return MonotonicNowMs(); }

Clock& SystemClock()
{
    static MonotonicClock clock;
    return clock;
}

void VirtualClock::Advance(int64_t ms)
{
    if (ms <= 0)
        return;
    now_.fetch_add(ms, std::memory_order_relaxed);
    RunHook();
}

void VirtualClock::Set(int64_t ms)
{
    int64_t current = now_.load(std::memory_order_relaxed);
    while (ms > current && !now_.compare_exchange_weak(current, ms, std::memory_order_relaxed)) {}
    // A successful exchange leaves current at the old time, so this holds only for a call that
    // moved the clock: from 50, Set(80) runs the hook and Set(30) doesn't.
    if (ms > current)
        RunHook();
}

void VirtualClock::SetAdvanceHook(std::function<void()> hook)
{
    std::lock_guard lock(hookMutex_);
    hook_ = std::move(hook);
}

void VirtualClock::RunHook()
{
    std::function<void()> hook;
    {
        // The hook is copied under the lock and called after its release, so a hook may itself
        // call SetAdvanceHook without a deadlock.
        std::lock_guard lock(hookMutex_);
        hook = hook_;
    }
    if (hook)
        hook();
}

uint32_t GetTickCount()
{
    Clock* clock = tickClock.load(std::memory_order_acquire);
    const int64_t ms = clock != nullptr ? clock->NowMs() : SystemClock().NowMs();
    return static_cast<uint32_t>(static_cast<uint64_t>(ms));
}

void SetTickClock(Clock* clock) { tickClock.store(clock, std::memory_order_release); }

} // namespace tolvo
