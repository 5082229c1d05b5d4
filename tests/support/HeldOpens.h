#pragma once
// The simulated sound device's opens held, as a sound server slow to answer
// holds them, until the test lets them go. A watchdog lets them go after a
// minute, so a call that wrongly waits for the open makes the test fail (the
// open is then over when the call returns) instead of hanging it.

#include "platform/Event.h"
#include "platform/sim/WaveOutSim.h"

#include <atomic>
#include <thread>

namespace tolvo::test {

class HeldOpens {
public:
    explicit HeldOpens(SimWaveOutDevice& device)
        : device_(device)
    {
        device_.HoldOpens(true);
        watchdog_ = std::thread([this] {
            if (!released_.Wait(60000))
                timedOut_ = true;
            device_.HoldOpens(false);
        });
    }
    ~HeldOpens()
    {
        released_.Set();
        watchdog_.join();
    }
    HeldOpens(const HeldOpens&) = delete;
    HeldOpens& operator=(const HeldOpens&) = delete;

    void Release()
    {
        released_.Set();
        device_.HoldOpens(false);
    }
    // An open is held now (the watchdog has not let it go).
    bool Holding() const { return !timedOut_ && device_.OpensUnderWay() > 0; }

private:
    SimWaveOutDevice& device_;
    Event released_ { Event::Reset::Manual };
    std::atomic<bool> timedOut_ { false };
    std::thread watchdog_;
};

} // namespace tolvo::test
