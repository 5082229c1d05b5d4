#pragma once
// Power and display: keeping the system awake while the program runs, the
// battery level and source the status bar shows, switching the display off
// after idle time while music plays, and the system's power notifications.
//
// Pieces and their threads:
//  - PowerService: what the system offers (a D-Bus backend, a simulated one).
//    Its notifications arrive as power-broadcast records in a
//    PowerNotificationQueue, filled from any thread.
//  - PowerThread: waits on that queue and only posts WM_POWER_TRANSITION and
//    WM_POWER_INFO (DeviceMessages.h) to the main window; it touches no
//    other state.
//  - PowerManager: main thread only. Owns the battery values, the display-off
//    flag and the keep-awake and LCD-off timers of the main window.

#include "graphics/DisplayOutput.h"
#include "platform/MessageLoop.h"
#include "platform/Registry.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

namespace tolvo {

// Power-broadcast records: message, flags, length (32 bits each, little
// endian), then length bytes of data; at most MaxPowerRecord bytes in all.
inline constexpr uint32_t PBT_TRANSITION = 1;
inline constexpr uint32_t PBT_POWERINFOCHANGE = 8;
inline constexpr uint32_t POWER_STATE_ON = 0x10000;
inline constexpr uint32_t POWER_STATE_IDLE = 0x100000;
inline constexpr uint32_t POWER_STATE_UNATTENDED = 0x400000;
inline constexpr size_t MaxPowerRecord = 44;
// In a power-information record: the AC line status, battery flag and
// battery percent bytes.
inline constexpr size_t PowerInfoAcOffset = 32;
inline constexpr size_t PowerInfoFlagOffset = 33;
inline constexpr size_t PowerInfoPercentOffset = 34;
inline constexpr uint8_t PowerUnknown = 255;
// The battery flag of a system without a battery (a desktop on mains).
inline constexpr uint8_t BatteryFlagNoBattery = 0x80;

std::vector<uint8_t> EncodeTransitionRecord(uint32_t flags);
std::vector<uint8_t> EncodePowerInfoRecord(uint8_t acLineStatus, uint8_t percent, uint8_t batteryFlag = 0);

struct PowerEvent {
    enum class Kind { Transition, PowerInfo } kind = Kind::Transition;
    uint32_t flags = 0; // Transition
    uint8_t percent = 0; // PowerInfo
    uint8_t acLineStatus = 0;
    uint8_t batteryFlag = 0;
};

// Nothing for a record that is too short, whose length field claims more
// than arrived or does not reach the bytes read, or of another message.
std::optional<PowerEvent> DecodePowerRecord(std::span<const uint8_t> record);

// A bounded queue of power-broadcast records. Any thread.
class PowerNotificationQueue {
public:
    static constexpr size_t Capacity = 20;

    // Drops a record longer than MaxPowerRecord, and any record while full.
    void Push(std::span<const uint8_t> record);
    // Blocks until a record is there (true) or Stop was called (false).
    bool Wait(std::vector<uint8_t>& record);
    void Stop();
    // Lets Wait block again after a Stop.
    void Reset();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<uint8_t>> records_;
    bool stopped_ = false;
};

// Battery status as the system reports it: percent 0..100 and AC line status
// 0 (battery) or 1 (external power); PowerUnknown for either when unknown.
// The battery flag is BatteryFlagNoBattery when the system has none.
struct BatteryStatus {
    uint8_t acLineStatus = PowerUnknown;
    uint8_t percent = PowerUnknown;
    uint8_t batteryFlag = PowerUnknown;
};

class PowerService {
public:
    virtual ~PowerService() = default;
    // Main thread. Holds (true) or gives back (false) the request that keeps
    // the system from suspending. Holding twice holds once.
    virtual void HoldAwake(bool hold) = 0;
    // Main thread. The battery now.
    virtual BatteryStatus ReadBattery() = 0;
    // Main thread. Whether the display can be switched off by the program.
    virtual bool DisplayPowerSupported() = 0;
    // Main thread. Switches the panel; when it is on again the service puts
    // a POWER_STATE_ON transition in its queue.
    virtual void SetDisplayPower(bool on) = 0;
    // Main thread. Tells the system the user is active.
    virtual void ResetIdleTimer() = 0;
    // The queue the service fills; it lives as long as the service.
    virtual PowerNotificationQueue& Notifications() = 0;
};

// Posts the queue's records to `window` until stopped.
class PowerThread {
public:
    PowerThread() = default;
    PowerThread(const PowerThread&) = delete;
    PowerThread& operator=(const PowerThread&) = delete;
    ~PowerThread() { Stop(); }

    // Main thread. False when a thread already runs or none can be made.
    bool Start(PowerNotificationQueue& queue, WindowHandle window);
    // Main thread. Ends the thread and waits for it. Harmless when stopped.
    void Stop();
    bool Running() const { return thread_.joinable(); }

private:
    PowerNotificationQueue* queue_ = nullptr;
    std::thread thread_;
};

// The suspend timeouts' registry key and the period of KeepAwakeTimer drawn
// from them: one second less than the shorter timeout (seconds; 0 or missing
// counts as 999), within 1000 .. 0x7FFFFFFF ms.
inline constexpr std::u16string_view PowerTimeoutsKey = u"System\\CurrentControlSet\\Control\\Power\\Timeouts";
uint32_t KeepAwakePeriodMs(uint32_t batterySuspendSeconds, uint32_t acSuspendSeconds);

// PowerSource values.
inline constexpr uint8_t OnBattery = 0;
inline constexpr uint8_t Charging = 1;
inline constexpr uint8_t ExternalFull = 2;

struct PowerSettings {
    bool debugOn = false;
    uint8_t offLcdSeconds = 25;
    uint8_t acOffLcdSeconds = 0;
    bool safeMode = false;
};

// What the power logic asks of the rest of the program. Main thread.
class PowerConditions {
public:
    virtual ~PowerConditions() = default;
    virtual bool MusicPlaying() = 0;
    virtual bool InForeground() = 0;
};

class PowerManager {
public:
    // Without a service there are no requests, no display switching and the
    // battery reads as unknown. `loop`, `service` and `conditions` must
    // outlive the manager.
    PowerManager(MessageLoop& loop, PowerService* service, PowerConditions& conditions, PowerSettings settings);
    PowerManager(const PowerManager&) = delete;
    PowerManager& operator=(const PowerManager&) = delete;

    // Start-up: the battery now (an unknown AC status counts as external
    // power, a percent above 100 as 100).
    void ReadPowerStatus();
    // Start-up: whether the display can be switched off and the keep-awake
    // period; from here on (not in safe mode) the keep-awake request is held
    // while music plays.
    void TakePowerRequests(Registry& registry);
    // Holds the keep-awake request while `playing`, gives it back otherwise
    // (only after TakePowerRequests, and never in safe mode).
    void FollowMusic(bool playing);
    // Shutdown: gives the request back and takes it no more. Idempotent.
    void GiveBackPowerRequests();

    void UpdateBattery(uint8_t percent, uint8_t powerFlag);
    // Whether the system has a battery at all: without one the status bar
    // draws none. Values from outside (message 0x8003) say it has.
    void SetBatteryPresent(bool present) { batteryPresent_ = present; }
    void ArmLcdOffTimers();
    void StopLcdOffTimers();
    void StartKeepAwakeTimer();
    void SwitchDisplay(bool off);
    // The display back on when the program switched it off (user input, an
    // incoming call); the service reports when it is.
    void WakeDisplay();

    // True when the message or timer was the power logic's.
    bool OnMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);
    bool OnTimer(uint32_t id);

    uint8_t PowerSource() const { return powerSource_; }
    // As stored: 0..100, or 255 when a notification said unknown.
    uint8_t BatteryPercent() const { return batteryPercent_; }
    // The stored percent within 0..100, for any use but the bar's own rule.
    uint8_t BatteryLevel() const { return batteryPercent_ > 100 ? 100 : batteryPercent_; }
    const ColourObject& BatteryColour() const { return batteryColour_; }
    uint8_t BatteryPulse() const { return batteryPulse_; }
    bool BatteryPresent() const { return batteryPresent_; }
    bool AwakeHeld() const { return awakeHeld_; }
    bool LcdOffSupported() const { return lcdOffSupported_; }
    bool LcdOff() const { return lcdOff_; }
    uint32_t KeepAwakePeriod() const { return keepAwakePeriodMs_; }

private:
    void OnTransition(uint32_t flags);
    void OnLcdOffTimer(uint32_t id, uint8_t source);

    MessageLoop& loop_;
    PowerService* service_;
    PowerConditions& conditions_;
    PowerSettings settings_;
    uint8_t powerSource_ = OnBattery;
    uint8_t batteryPercent_ = 0;
    ColourObject batteryColour_;
    uint8_t batteryPulse_ = 28;
    bool lcdOffSupported_ = false;
    bool lcdOff_ = false;
    bool batteryPresent_ = false;
    bool requestsTaken_ = false; // TakePowerRequests ran, GiveBack did not
    bool awakeHeld_ = false;
    uint32_t keepAwakePeriodMs_ = KeepAwakePeriodMs(0, 0);
};

} // namespace tolvo
