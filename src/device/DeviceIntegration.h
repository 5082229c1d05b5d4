#pragma once
// The device integration as the program sees it: power and display, call
// handling and phone status behind one object of the main thread, with the
// start-up steps, the shutdown, and the messages and timers it serves for
// the window procedure.
//
// DeviceServices owns the system's backends (D-Bus, or none); tests pass
// simulated ones through DeviceBackends instead.

#include "device/DeviceMessages.h"
#include "device/PhoneStatus.h"
#include "device/Power.h"
#include "device/Telephony.h"

#include <memory>

namespace tolvo {

class DbusDevice;
struct DbusDeviceOptions;

// The backends in use; any may be null (that service is missing).
struct DeviceBackends {
    PowerService* power = nullptr;
    LineService* lines = nullptr;
    PhoneStateStore* phone = nullptr;
};

// The system's backends, chosen by TOLVO_DEVICE: unset or "dbus", the
// system's D-Bus services; "none", no services at all.
class DeviceServices {
public:
    static std::unique_ptr<DeviceServices> FromEnvironment();
    explicit DeviceServices(const DbusDeviceOptions* options); // null: no services
    ~DeviceServices();
    DeviceBackends Backends();

private:
    PhoneStateStore store_;
    std::unique_ptr<DbusDevice> dbus_;
};

// What the device integration asks of the program. Main thread.
class DeviceHost {
public:
    virtual ~DeviceHost() = default;
    virtual PlayerState MusicState() = 0;
    // Pauses music when it plays; resumes or starts it otherwise.
    virtual void TogglePlayPause() = 0;
    virtual bool InForeground() = 0;
    // Minimises the window and lets it lose the focus.
    virtual void SendToBackground() = 0;
    // The time now by the user's time picture; false when that text does
    // not fit the clock's MaxClockText units.
    virtual bool ClockText(std::u16string& text) = 0;
};

struct DeviceSetup {
    PowerSettings power;
    PhoneStatusSetup phone;
};

inline constexpr uint32_t ClockPeriodMs = 1000; // ClockTimer's

class DeviceIntegration final : PowerConditions, CallHost {
public:
    DeviceIntegration(
        MessageLoop& loop, Registry& registry, DeviceBackends backends, DeviceHost& host, DeviceSetup setup);
    DeviceIntegration(const DeviceIntegration&) = delete;
    DeviceIntegration& operator=(const DeviceIntegration&) = delete;
    ~DeviceIntegration() { Shutdown(); }

    // Start-up steps, in this order among the program's others.
    void StartPhoneStatus();
    void StartPowerStatus(); // also starts the power thread
    void TakePowerRequests();
    void OpenTelephonyLine();
    // The timers that run while the window is active (the clock, keep-awake,
    // the LCD-off countdown), and their stop when it is not.
    void StartTimers();
    void StopTimers();
    // After every message: the keep-awake request follows the music (held
    // while it starts or plays), and music that starts arms the LCD-off
    // countdown as input does.
    void FollowMusic();
    // Gives back the power requests, ends the power thread, closes the
    // lines. Idempotent.
    void Shutdown();

    // True when the message was the device integration's. Input messages are
    // watched (they restart the LCD-off countdown and wake the display) and
    // left to the window procedure (false).
    bool OnMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);
    bool OnTimer(uint32_t id);

    PowerManager& Power() { return power_; }
    CallHandler& Calls() { return calls_; }
    PhoneStatus& Phone() { return phone_; }

private:
    void RefreshClock();

    // PowerConditions
    bool MusicPlaying() override { return host_.MusicState() == PlayerState::Playing; }
    bool InForeground() override { return host_.InForeground(); }
    // CallHost
    PlayerState MusicState() override { return host_.MusicState(); }
    void TogglePlayPause() override { host_.TogglePlayPause(); }
    void WakeDevice() override { power_.WakeDisplay(); }
    void SendToBackground() override { host_.SendToBackground(); }

    MessageLoop& loop_;
    Registry& registry_;
    DeviceBackends backends_;
    DeviceHost& host_;
    PowerManager power_;
    PowerThread powerThread_;
    CallHandler calls_;
    PhoneStatus phone_;
    bool musicPlaying_ = false; // as FollowMusic last saw it
    bool shutDown_ = false;
};

} // namespace tolvo
