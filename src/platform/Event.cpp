#include "platform/Event.h"

#include <algorithm>
#include <chrono>

namespace tolvo {

// A WaitAny caller: one condition variable shared by all the events it waits on.
struct Event::Waiter {
    std::mutex mutex;
    std::condition_variable wake;
    bool signalled = false;
};

Event::Event(enum Reset mode, bool initiallySet)
    : mode_(mode)
    , set_(initiallySet)
{
}

Event::~Event() = default;

void Event::Set()
{
    std::lock_guard lock(mutex_);
    set_ = true;
    if (mode_ == Reset::Manual)
        changed_.notify_all();
    else
        changed_.notify_one();
    // Under our lock: a WaitAny caller removes itself (RemoveWaiter takes this
    // lock) before its Waiter goes away, so it cannot vanish while we signal
    // it. Lock order: event, then waiter; WaitAny never holds a waiter lock
    // while it takes an event lock.
    for (Waiter* waiter : waiters_) {
        std::lock_guard waiterLock(waiter->mutex);
        waiter->signalled = true;
        waiter->wake.notify_all();
    }
}

void Event::Reset()
{
    std::lock_guard lock(mutex_);
    set_ = false;
}

bool Event::IsSet() const
{
    std::lock_guard lock(mutex_);
    return set_;
}

bool Event::Consume(const std::unique_lock<std::mutex>&)
{
    if (!set_)
        return false;
    if (mode_ == Reset::Auto)
        set_ = false;
    return true;
}

bool Event::Wait(uint32_t timeoutMs)
{
    std::unique_lock lock(mutex_);
    auto ready = [this] { return set_; };
    if (timeoutMs == WaitInfinite)
        changed_.wait(lock, ready);
    else if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready))
        return false;
    return Consume(lock);
}

void Event::AddWaiter(Waiter* waiter)
{
    std::lock_guard lock(mutex_);
    waiters_.push_back(waiter);
}

void Event::RemoveWaiter(Waiter* waiter)
{
    std::lock_guard lock(mutex_);
    waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), waiter), waiters_.end());
}

int Event::WaitAny(std::initializer_list<Event*> events, uint32_t timeoutMs)
{
    Waiter waiter;
    for (Event* event : events)
        event->AddWaiter(&waiter);

    auto pollOnce = [&]() -> int {
        int index = 0;
        for (Event* event : events) {
            std::unique_lock lock(event->mutex_);
            if (event->Consume(lock))
                return index;
            ++index;
        }
        return WaitTimeout;
    };

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int fired = WaitTimeout;
    for (;;) {
        {
            std::lock_guard lock(waiter.mutex);
            waiter.signalled = false;
        }
        fired = pollOnce();
        if (fired != WaitTimeout)
            break;
        std::unique_lock lock(waiter.mutex);
        if (timeoutMs == WaitInfinite) {
            waiter.wake.wait(lock, [&] { return waiter.signalled; });
        } else if (!waiter.wake.wait_until(lock, deadline, [&] { return waiter.signalled; })) {
            lock.unlock();
            fired = pollOnce();
            break;
        }
    }

    for (Event* event : events)
        event->RemoveWaiter(&waiter);
    return fired;
}

} // namespace tolvo
