#pragma once
// The simulated sound device's opens or restarts held, as a sound server slow
// to answer holds them, until the test lets them go. A watchdog lets them go
// after a minute, so a call that wrongly waits for them makes the test fail
// (the held call is then over when it returns) instead of hanging it.

#include "platform/Event.h"
#include "platform/sim/WaveOutSim.h"

#include <atomic>
#include <thread>

namespace tolvo::test {

enum class HeldCall { Open, Restart };

class HeldDeviceCalls {
public:
    HeldDeviceCalls(SimWaveOutDevice& device, HeldCall call)
        : device_(device)
        , call_(call)
    {
        Hold(true);
        watchdog_ = std::thread([this] {
            if (!released_.Wait(60000))
                timedOut_ = true;
            Hold(false);
        });
    }
    ~HeldDeviceCalls()
    {
        released_.Set();
        watchdog_.join();
    }
    HeldDeviceCalls(const HeldDeviceCalls&) = delete;
    HeldDeviceCalls& operator=(const HeldDeviceCalls&) = delete;

    void Release()
    {
        released_.Set();
        Hold(false);
    }
    // Calls that have not returned yet, held ones included.
    int32_t UnderWay() const { return call_ == HeldCall::Open ? device_.OpensUnderWay() : device_.RestartsUnderWay(); }
    // A call is held now (the watchdog has not let it go).
    bool Holding() const { return !timedOut_ && UnderWay() > 0; }
    // The watchdog had to let the calls go: something waited for them.
    bool TimedOut() const { return timedOut_; }

private:
    void Hold(bool on)
    {
        if (call_ == HeldCall::Open)
            device_.HoldOpens(on);
        else
            device_.HoldRestarts(on);
    }

    SimWaveOutDevice& device_;
    const HeldCall call_;
    Event released_ { Event::Reset::Manual };
    std::atomic<bool> timedOut_ { false };
    std::thread watchdog_;
};

} // namespace tolvo::test
