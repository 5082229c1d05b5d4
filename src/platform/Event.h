#pragma once
// Events as the program uses them: manual-reset events stay signalled until
// reset, auto-reset events release one waiter and clear themselves. A Set that
// arrives before the wait is never lost. WaitAny reports which event fired.
// Every method may be called from any thread, at the same time.

#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <vector>

namespace tolvo {

inline constexpr uint32_t WaitInfinite = 0xFFFFFFFFu;
inline constexpr int WaitTimeout = -1;

class Event {
public:
    enum class Reset { Manual, Auto };
    explicit Event(Reset mode = Reset::Auto, bool initiallySet = false);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    ~Event();

    void Set();
    void Reset();
    bool IsSet() const;

    // True when the event fired within timeoutMs (WaitInfinite waits for ever).
    bool Wait(uint32_t timeoutMs = WaitInfinite);

    // Waits until one of the events is set; returns its index in the list, or
    // WaitTimeout. When several are set, the lowest index wins. An auto-reset
    // event that is reported is cleared.
    static int WaitAny(std::initializer_list<Event*> events, uint32_t timeoutMs = WaitInfinite);

private:
    struct Waiter;
    // Takes the signal (an auto-reset event clears); the caller holds mutex_.
    bool Consume(const std::unique_lock<std::mutex>& guard);
    void AddWaiter(Waiter* waiter);
    void RemoveWaiter(Waiter* waiter);

    const enum Reset mode_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool set_;
    std::vector<Waiter*> waiters_; // WaitAny callers to wake on Set
};

} // namespace tolvo
