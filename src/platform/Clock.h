#pragma once
// Time sources. The program measures time in milliseconds on a monotonic
// clock; tests replace it with a virtual clock they advance themselves, so no
// test waits on the wall clock.
//
// GetTickCount() is the program's 32-bit millisecond counter: it wraps after
// about 49.7 days, so callers compare ticks by unsigned subtraction
// (now - then), never by "<".

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace tolvo {

class Clock {
public:
    virtual ~Clock() = default;
    // Any thread. Milliseconds since an arbitrary start; never goes back.
    virtual int64_t NowMs() const = 0;
    // True for a clock that only moves when a test advances it.
    virtual bool IsVirtual() const { return false; }
};

// CLOCK_MONOTONIC in milliseconds, as a plain function: the control server
// keeps its peers' deadlines with it, also while the process is out of
// descriptors (when the undefined-behaviour sanitizer, which needs one to
// check a virtual call, would report a false error).
int64_t MonotonicNowMs();

// CLOCK_MONOTONIC in milliseconds.
class MonotonicClock final : public Clock {
public:
    int64_t NowMs() const override;
};

// The process's monotonic clock.
Clock& SystemClock();

// A clock that stands still until Advance or Set. Every call is thread-safe;
// the advance hook runs on the advancing thread after the time changed (a
// message loop uses it to wake up and look at its timers).
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(int64_t startMs = 0)
        : now_(startMs)
    {
    }
    int64_t NowMs() const override { return now_.load(std::memory_order_relaxed); }
    bool IsVirtual() const override { return true; }

    void Advance(int64_t ms);
    // Moves to an absolute time; a time in the past is ignored.
    void Set(int64_t ms);
    void SetAdvanceHook(std::function<void()> hook);

private:
    void RunHook();
    std::atomic<int64_t> now_;
    std::mutex hookMutex_;
    std::function<void()> hook_;
};

// Any thread. The low 32 bits of the tick clock's milliseconds.
uint32_t GetTickCount();

// Replaces the clock GetTickCount reads (nullptr: the system clock again).
// For tests; the clock must outlive its use.
void SetTickClock(Clock* clock);

// Installs a tick clock for one scope.
class ScopedTickClock {
public:
    explicit ScopedTickClock(Clock& clock) { SetTickClock(&clock); }
    ScopedTickClock(const ScopedTickClock&) = delete;
    ScopedTickClock& operator=(const ScopedTickClock&) = delete;
    ~ScopedTickClock() { SetTickClock(nullptr); }
};

} // namespace tolvo
