/*
 * Hands finished buffers over to one worker thread, which runs the done callback for them first
 * in, first out. Queue numbers each buffer with a ticket and Run counts deliveries, so a waiter
 * only compares its ticket with that count. One mutex guards the queue, both counters and both
 * flags, and Run releases it around the callback and the tick.
 */
#include "platform/WaveOutCompletion.h"

#include <chrono>
#include <new>
#include <system_error>

namespace tolvo {

std::unique_ptr<WaveOutCompletion> WaveOutCompletion::Create(
    WaveDoneCallback done, std::function<void()> tick, uint32_t tickMs)
{
    std::unique_ptr<WaveOutCompletion> completion(
        new (std::nothrow) WaveOutCompletion(std::move(done), std::move(tick), tickMs));
    if (!completion)
        return nullptr;
    try {
        // The thread keeps a bare pointer to the object; it stays valid because the destructor
        // joins before any member goes away.
        completion->thread_ = std::thread([raw = completion.get()] { raw->Run(); });
    } catch (const std::system_error&) {
        return nullptr;
    }
    return completion;
}

WaveOutCompletion::WaveOutCompletion(WaveDoneCallback done, std::function<void()> tick, uint32_t tickMs)
    : done_(std::move(done))
    , tick_(std::move(tick))
    , tickMs_(tickMs)
{
}

WaveOutCompletion::~WaveOutCompletion()
{
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

uint64_t WaveOutCompletion::Queue(WaveBuffer* buffer)
{
    uint64_t ticket;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(buffer);
        ticket = ++queuedTickets_;
    }
    wake_.notify_one();
    return ticket;
}

uint64_t WaveOutCompletion::LastTicket()
{
    std::lock_guard lock(mutex_);
    return queuedTickets_;
}

void WaveOutCompletion::WaitDelivered(uint64_t ticket)
{
    if (std::this_thread::get_id() == thread_.get_id())
        return;
    std::unique_lock lock(mutex_);
    delivered_.wait(lock, [&] { return deliveredTickets_ >= ticket; });
}

void WaveOutCompletion::RestTicks()
{
    std::lock_guard lock(mutex_);
    resting_ = true;
}

void WaveOutCompletion::ResumeTicks()
{
    {
        std::lock_guard lock(mutex_);
        resting_ = false;
    }
    wake_.notify_one();
}

void WaveOutCompletion::Run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        auto ready = [&] { return quit_ || !queue_.empty(); };
        if (Ticking(lock)) {
            if (!wake_.wait_for(lock, std::chrono::milliseconds(tickMs_), ready)) {
                // Unlocked, so the tick may itself call Queue, RestTicks or ResumeTicks, which
                // take this mutex.
                lock.unlock();
                tick_();
                lock.lock();
                continue;
            }
        } else {
            wake_.wait(lock, [&] { return ready() || Ticking(lock); });
            if (!ready())
                continue; // the ticks resumed: the next one a period from now
        }
        // Once quit_ is set the waits return at once, so the loop first empties the queue and only
        // then ends.
        if (queue_.empty()) // quit with nothing left to deliver
            return;
        WaveBuffer* buffer = queue_.front();
        queue_.pop_front();
        lock.unlock();
        if (done_)
            done_(buffer);
        lock.lock();
        // Counted after the callback has returned, so WaitDelivered cannot return while it still
        // runs. A plain count is enough because only this thread takes buffers, in ticket order: a
        // count of 3 means tickets 1 to 3 are done.
        ++deliveredTickets_;
        delivered_.notify_all();
    }
}

} // namespace tolvo
