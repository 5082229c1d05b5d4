#pragma once
// The real device backends, over D-Bus:
//   power: logind's sleep/idle inhibitor, UPower's display device (or the
//     power-supply folder of sysfs without UPower), the desktop's screen
//     saver (session bus) or a writable backlight for the display;
//   lines: ModemManager's voice calls and oFono's voice-call manager, one
//     line per modem;
//   phone state: ModemManager (or oFono's network registration) for the
//     operator, the signal and flight mode; BlueZ for Bluetooth and its
//     connected devices;
//     NetworkManager for Wi-Fi and the active connections.
// A service that is not on the bus is logged once and then simply missing;
// one that goes away and comes back is picked up again.
//
// Threads: DbusDevice is made and started on the main thread, with the
// first reads of every service, before the window exists; from then on the
// backends' methods that the interfaces list run on the main thread and
// only hand their bus work to the one BusLoop thread, which also serves
// the signals and posts to the main window. The window never waits for
// the bus.

#include "device/Dbus.h"
#include "device/PhoneStatus.h"
#include "device/Power.h"
#include "device/Telephony.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tolvo {

struct DbusDeviceOptions {
    BusAddresses addresses;
    // Holds power_supply/ and backlight/ (tests point it at a temp folder).
    std::string sysfsClassRoot = "/sys/class";
    // How often a battery read from sysfs (without UPower) is read again.
    uint32_t batteryPollMs = 60000;
};

// Call states of the lines from the services' own (active and held as
// connected and on hold); 0 for a state that changes nothing.
uint32_t LineStateOfModemManager(int32_t state);
uint32_t LineStateOfOfono(std::string_view state);

class DbusPowerService final : public PowerService {
public:
    // Main thread, before the loop starts: first reads and matches.
    DbusPowerService(BusLoop& loop, sd_bus* system, sd_bus* session, std::string sysfsClassRoot);
    ~DbusPowerService() override;

    void HoldAwake(bool hold) override;
    BatteryStatus ReadBattery() override;
    bool DisplayPowerSupported() override { return screenSaver_ || !backlightPower_.empty(); }
    void SetDisplayPower(bool on) override;
    void ResetIdleTimer() override;
    PowerNotificationQueue& Notifications() override { return queue_; }

    // Loop thread: UPower's values again, and a notification when they changed.
    void RefreshBattery();
    // Loop thread: the battery again when it comes from sysfs.
    void PollBattery();
    void OnScreenSaverActive(bool active);

private:
    BatteryStatus ReadUpower();
    BatteryStatus ReadSysfs() const;

    BusLoop& loop_;
    sd_bus* system_;
    sd_bus* session_;
    std::string sysfsClassRoot_;
    std::vector<BusSlot> slots_;
    PowerNotificationQueue queue_;
    bool screenSaver_ = false; // set before the loop starts
    std::string backlightPower_; // a writable bl_power file, or empty
    bool upowerLogged_ = false; // loop thread
    bool logindLogged_ = false; // loop thread
    int inhibitFd_ = -1; // loop thread
    std::mutex mutex_;
    // Under mutex_; until the first read the system counts as one without
    // a battery.
    BatteryStatus battery_ { PowerUnknown, PowerUnknown, BatteryFlagNoBattery };
};

class DbusLineService final : public LineService {
public:
    DbusLineService(BusLoop& loop, sd_bus* system);

    uint32_t Initialize(
        std::u16string_view appName, WindowHandle window, uint32_t& deviceCount, uint32_t& apiVersion) override;
    uint32_t NegotiateApiVersion(uint32_t device, uint32_t low, uint32_t high, uint32_t& version) override;
    uint32_t Open(uint32_t device, uint32_t version, LineHandle& line) override;
    uint32_t GetCallInfo(CallHandle call, std::span<uint8_t> record) override;
    void Close(LineHandle line) override;
    void Shutdown() override;

    // Main thread, before the loop starts: the first read.
    void Start();
    // Loop thread.
    void AnnounceCalls();
    void RefreshModems(bool announce);
    void OnCallState(const std::string& service, const std::string& path, uint32_t lineState);
    void OnCallGone(const std::string& path);
    void OnServiceGone(const std::string& service);
    sd_bus* Bus() const { return system_; }

private:
    struct CallRecord {
        CallHandle handle = 0;
        std::string service;
        uint32_t lastState = 0;
    };

    BusLoop& loop_;
    sd_bus* system_;
    std::vector<BusSlot> slots_;
    std::mutex mutex_; // guards what follows
    WindowHandle window_ = NoWindow; // calls are posted here while initialised
    WindowHandle devicesWindow_ = NoWindow; // device changes go here after a first Initialize
    size_t modems_ = 0;
    std::map<std::string, CallRecord> calls_; // by object path
    std::vector<CallHandle> endedWhileClosed_; // posted at the next Initialize
    std::vector<CallHandle> issued_; // every handle given out; all are voice calls
    CallHandle nextCall_ = 1;
};

class DbusPhoneState {
public:
    DbusPhoneState(BusLoop& loop, sd_bus* system, PhoneStateStore& store);

    // The first read (main thread, before the loop starts), which also logs
    // the services that are missing.
    void Start();
    // Loop thread: every source read again into the store.
    void Refresh();

private:
    void ReadModemManager(PhoneState& state);
    void ReadOfono(PhoneState& state);
    void ReadBluez(PhoneState& state);
    void ReadNetworkManager(PhoneState& state);

    sd_bus* system_;
    PhoneStateStore& store_;
    std::vector<BusSlot> slots_;
};

// Owns the connections, the loop and the three backends.
class DbusDevice {
public:
    // Main thread. Null when no bus can be reached (logged once).
    static std::unique_ptr<DbusDevice> Create(const DbusDeviceOptions& options, PhoneStateStore& store);
    ~DbusDevice();

    PowerService& Power() { return *power_; }
    LineService& Lines() { return *lines_; }

private:
    DbusDevice() = default;

    Bus system_;
    Bus session_;
    BusLoop loop_;
    std::unique_ptr<DbusPowerService> power_;
    std::unique_ptr<DbusLineService> lines_;
    std::unique_ptr<DbusPhoneState> phone_;
};

} // namespace tolvo
