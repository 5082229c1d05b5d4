#pragma once
// The completion thread of a wave-out backend: it runs the program's done
// callback for finished buffers, in the order they were queued, outside every
// lock of the backend (a callback may take the output's buffer lock while the
// backend's own lock is held elsewhere).

#include "platform/WaveOut.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace tolvo {

class WaveOutCompletion {
public:
    // `tick`, when given, runs on the completion thread about every `tickMs`
    // (a backend's watchdog) unless the ticks rest. Null when the thread
    // cannot be started.
    static std::unique_ptr<WaveOutCompletion> Create(
        WaveDoneCallback done, std::function<void()> tick = {}, uint32_t tickMs = 0);
    // Delivers everything still queued, then ends the thread. Never from
    // the completion thread itself.
    ~WaveOutCompletion();
    WaveOutCompletion(const WaveOutCompletion&) = delete;
    WaveOutCompletion& operator=(const WaveOutCompletion&) = delete;

    // Any thread. Queues one buffer for its done callback; returns its
    // ticket (1, 2, ...), for WaitDelivered.
    uint64_t Queue(WaveBuffer* buffer);
    // The ticket of the last queued buffer (0: none yet).
    uint64_t LastTicket();
    // Returns once the buffer with `ticket` (and every one before it) was
    // delivered. Any thread but the completion thread (there it returns at
    // once rather than wait for itself).
    void WaitDelivered(uint64_t ticket);
    // Any thread. Stops the ticks until ResumeTicks, so a backend with
    // nothing to watch lets the thread sleep until a buffer is queued; a
    // resumed tick comes a whole period later. A backend calls both under
    // one lock of its own, so a rest decided by the tick cannot overtake a
    // resume.
    void RestTicks();
    void ResumeTicks();

private:
    WaveOutCompletion(WaveDoneCallback done, std::function<void()> tick, uint32_t tickMs);
    void Run();
    bool Ticking(const std::unique_lock<std::mutex>& /*lock*/) const { return tick_ && tickMs_ > 0 && !resting_; }

    const WaveDoneCallback done_;
    const std::function<void()> tick_;
    const uint32_t tickMs_;
    std::mutex mutex_;
    std::condition_variable wake_; // work queued, or quit
    std::condition_variable delivered_; // a callback finished
    std::deque<WaveBuffer*> queue_;
    uint64_t queuedTickets_ = 0;
    uint64_t deliveredTickets_ = 0;
    bool quit_ = false;
    bool resting_ = false;
    std::thread thread_;
};

} // namespace tolvo
