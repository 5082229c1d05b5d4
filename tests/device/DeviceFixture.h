#pragma once
// The device integration on a headless loop and a virtual clock, with the
// simulated power and telephony backends and a player stand-in that only
// keeps its state.

#include "device/DeviceIntegration.h"
#include "device/DeviceMessages.h"
#include "device/PowerSim.h"
#include "device/TelephonySim.h"
#include "platform/ControlSocket.h"
#include "platform/MessageLoop.h"
#include "platform/Registry.h"
#include "platform/sim/HeadlessBackend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace tolvo {

class FakeMusic final : public DeviceHost {
public:
    PlayerState MusicState() override { return state; }
    void TogglePlayPause() override
    {
        ++toggles;
        // Stopped counts as not playing, so a toggle from Stopped or Paused gives Playing.
        state = state == PlayerState::Playing ? PlayerState::Paused : PlayerState::Playing;
    }
    bool InForeground() override { return foreground; }
    void SendToBackground() override
    {
        ++backgrounded;
        foreground = false;
    }
    bool ClockText(std::u16string& text) override
    {
        text = clock;
        return true;
    }

    PlayerState state = PlayerState::Stopped;
    bool foreground = true;
    int toggles = 0;
    int backgrounded = 0;
    // Fixed text that doesn't follow the virtual clock; a test that needs another time sets it
    // here.
    std::u16string clock { u"9:05" };
};

class DeviceTest : public ::testing::Test {
protected:
    DeviceTest()
        : loop_(backend_, clock_)
    {
        loop_.CreateWindow(WindowOptions {}, [this](WindowHandle, uint32_t message, uintptr_t w, intptr_t l) {
            // The window exists before the first Start, and device_ is also null while StartWith
            // builds a device, so messages dispatched then are dropped.
            if (!device_)
                return intptr_t(0);
            if (message == WM_TIMER)
                device_->OnTimer(static_cast<uint32_t>(w));
            else
                device_->OnMessage(message, w, l);
            device_->FollowMusic(); // as the program does after every message
            return intptr_t(0);
        });
    }
    ~DeviceTest() override { device_.reset(); }

    // Makes the device integration on the fixture's simulated backends and
    // runs its start-up steps.
    void Start(PowerSettings power = {}, bool withPower = true, bool withLines = true)
    {
        DeviceBackends backends;
        backends.power = withPower ? &power_ : nullptr;
        backends.lines = withLines ? &lines_ : nullptr;
        DeviceSetup setup;
        setup.power = power;
        StartWith(setup, backends, music_);
    }

    void StartWith(DeviceSetup setup, DeviceBackends backends, DeviceHost& host)
    {
        // The window outlives the device, so a timer left set on it would reach the next device's
        // OnTimer.
        for (uint32_t id : { ClockTimer, KeepAwakeTimer, BatteryLcdOffTimer, AcLcdOffTimer, LineResetTimer,
                 ResumeAfterCallTimer, LineRetryTimer })
            loop_.KillTimer(loop_.Window(), id);
        // Assigning alone would build the new device before destroying the old one, leaving both
        // on the same registry and backends for a moment.
        device_.reset();
        // These two texts replace whatever the caller put in setup.
        setup.phone.flightModeText = u"Flight mode";
        setup.phone.noServiceText = u"No service";
        device_ = std::make_unique<DeviceIntegration>(loop_, registry_, backends, host, setup);
        device_->StartPhoneStatus();
        device_->StartPowerStatus();
        device_->TakePowerRequests();
        device_->OpenTelephonyLine();
        device_->StartTimers();
        device_->FollowMusic();
    }

    void Advance(int64_t ms) { loop_.AdvanceAndPump(clock_, ms); }
    // Dispatches until messages posted by helper threads have arrived and
    // been handled and `done` holds. False when that takes beyond a limit
    // only a broken program reaches.
    template <typename Done> bool DispatchUntil(Done done)
    {
        std::mutex mutex;
        std::condition_variable finished;
        bool stop = false;
        std::atomic<bool> expired { false };
        std::thread watchdog([&] {
            std::unique_lock lock(mutex);
            if (!finished.wait_for(lock, std::chrono::seconds(20), [&] { return stop; })) {
                expired = true;
                // GetMessage may be blocked on an empty queue; this message wakes it so that the
                // loop sees expired, which is set first.
                PostMessage(loop_.Window(), WM_USER, 0, 0);
            }
        });
        Message message;
        while (!done() && !expired && loop_.GetMessage(message))
            loop_.DispatchMessage(message);
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        finished.notify_all();
        watchdog.join();
        // Asked again, so a condition met by the last message counts even if the limit has passed.
        return done();
    }

    // Declared before ticks_ and loop_, which are constructed with it and must be destroyed first.
    VirtualClock clock_ { 5000 };
    ScopedTickClock ticks_ { clock_ };
    HeadlessBackend backend_;
    MessageLoop loop_;
    Registry registry_;
    SimPowerService power_;
    SimLineService lines_;
    FakeMusic music_;
    std::unique_ptr<DeviceIntegration> device_;
};

} // namespace tolvo
