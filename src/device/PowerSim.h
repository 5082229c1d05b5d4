#pragma once
// A simulated power service: the test scripts the battery and the display's
// abilities, feeds power-broadcast records, and reads back what the program
// asked for. Main thread, but for the queue (any thread).

#include "device/Power.h"

namespace tolvo {

class SimPowerService final : public PowerService {
public:
    void HoldAwake(bool hold) override;
    BatteryStatus ReadBattery() override { return battery_; }
    bool DisplayPowerSupported() override { return displaySupported_; }
    // Switching on comes back as a POWER_STATE_ON transition, as the system does.
    void SetDisplayPower(bool on) override;
    void ResetIdleTimer() override { ++idleResets_; }
    PowerNotificationQueue& Notifications() override { return queue_; }

    void SetBattery(BatteryStatus battery) { battery_ = battery; }
    void SetDisplaySupported(bool supported) { displaySupported_ = supported; }

    bool AwakeHeld() const { return awakeHeld_; }
    int AwakeRequests() const { return awakeRequests_; } // times it was taken
    bool DisplayOn() const { return displayOn_; }
    int IdleResets() const { return idleResets_; }

private:
    PowerNotificationQueue queue_;
    BatteryStatus battery_;
    bool displaySupported_ = true;
    bool awakeHeld_ = false;
    int awakeRequests_ = 0;
    bool displayOn_ = true;
    int idleResets_ = 0;
};

} // namespace tolvo
