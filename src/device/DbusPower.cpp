#include "device/DbusDevice.h"

#include "device/DbusNames.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Types.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tolvo {

namespace {

using namespace dbus;

constexpr const char* BacklightOff = "4"; // FB_BLANK_POWERDOWN
constexpr const char* BacklightOn = "0"; // FB_BLANK_UNBLANK

// UPower's device states.
constexpr uint32_t UpowerCharging = 1;
constexpr uint32_t UpowerFullyCharged = 4;
constexpr uint32_t UpowerPendingCharge = 5;
constexpr uint32_t UpowerDischarging = 2;
constexpr uint32_t UpowerEmpty = 3;
constexpr uint32_t UpowerPendingDischarge = 6;

// Returns an empty string when the file cannot be opened. getline drops the newline that ends a
// sysfs value, so callers can compare the result with "1" or "Battery" directly.
std::string ReadLine(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// Rounds to the nearest whole percent within 0 to 100: 57.6 gives 58 and 130 gives 100. NaN has to
// be caught first, because clamp would let it through and lround has no defined result for it.
uint8_t PercentByte(double percent)
{
    if (!std::isfinite(percent))
        return PowerUnknown;
    return static_cast<uint8_t>(std::lround(std::clamp(percent, 0.0, 100.0)));
}

// The first backlight whose power switch the program may write.
std::string WritableBacklightPower(const std::string& classRoot)
{
    // With the error_code overload a missing backlight directory gives an empty iteration instead
    // of an exception, so the result is the empty string that later means no backlight control.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(classRoot + "/backlight", error)) {
        const std::string file = (entry.path() / "bl_power").string();
        if (access(file.c_str(), W_OK) == 0)
            return file;
    }
    return {};
}

bool WriteSysfs(const std::string& file, const char* value)
{
    std::ofstream out(file);
    out << value;
    // The stream buffers its output, so without the flush a write refused by the kernel would show
    // only when the stream is destroyed, after the result has been taken.
    out.flush();
    return static_cast<bool>(out);
}

// Serves both property changes and changes of UPower's owner. The message is ignored and
// everything is read again, so the battery source switches to sysfs when UPower goes and back when
// it returns.
int OnUpowerChanged(sd_bus_message*, void* userdata, sd_bus_error*)
{
    static_cast<DbusPowerService*>(userdata)->RefreshBattery();
    return 0;
}

int OnActiveChanged(sd_bus_message* message, void* userdata, sd_bus_error*)
{
    // sd-bus writes a D-Bus boolean through an int pointer, so a C++ bool would be too small here.
    int active = 0;
    if (sd_bus_message_read(message, "b", &active) > 0)
        static_cast<DbusPowerService*>(userdata)->OnScreenSaverActive(active != 0);
    return 0;
}

} // namespace

DbusPowerService::DbusPowerService(BusLoop& loop, sd_bus* system, sd_bus* session, std::string sysfsClassRoot)
    : loop_(loop)
    , system_(system)
    , session_(session)
    , sysfsClassRoot_(std::move(sysfsClassRoot))
{
    if (system_) {
        slots_.push_back(
            BusMatch(system_, Upower, UpowerDisplayDevicePath, Properties, "PropertiesChanged", OnUpowerChanged, this));
        slots_.push_back(BusMatchNameOwner(system_, Upower, OnUpowerChanged, this));
    }
    screenSaver_ = BusNameHasOwner(session_, ScreenSaver);
    if (screenSaver_)
        slots_.push_back(BusMatch(session_, ScreenSaver, nullptr, ScreenSaver, "ActiveChanged", OnActiveChanged, this));
    else
        backlightPower_ = WritableBacklightPower(sysfsClassRoot_);
    if (!DisplayPowerSupported())
        Log(u"no screen saver and no writable backlight: the display stays on");
}

DbusPowerService::~DbusPowerService()
{
    if (inhibitFd_ >= 0)
        close(inhibitFd_);
}

BatteryStatus DbusPowerService::ReadUpower()
{
    BatteryStatus status;
    const std::optional<bool> present = BusGetBool(system_, Upower, UpowerDisplayDevicePath, UpowerDevice, "IsPresent");
    const std::optional<double> percent
        = BusGetDouble(system_, Upower, UpowerDisplayDevicePath, UpowerDevice, "Percentage");
    if (present.value_or(false) && percent)
        status.percent = PercentByte(*percent);
    if (!present.value_or(false))
        status.batteryFlag = BatteryFlagNoBattery;
    else
        status.batteryFlag = 0;
    switch (BusGetU32(system_, Upower, UpowerDisplayDevicePath, UpowerDevice, "State").value_or(0)) {
    case UpowerCharging:
    case UpowerFullyCharged:
    case UpowerPendingCharge:
        status.acLineStatus = 1;
        break;
    case UpowerDischarging:
    case UpowerEmpty:
    case UpowerPendingDischarge:
        status.acLineStatus = 0;
        break;
    default:
        if (const std::optional<bool> onBattery = BusGetBool(system_, Upower, UpowerPath, Upower, "OnBattery"))
            status.acLineStatus = *onBattery ? 0 : 1;
        break;
    }
    return status;
}

// Without UPower: the first battery's capacity and status, and whether any
// mains or USB supply is online.
BatteryStatus DbusPowerService::ReadSysfs() const
{
    BatteryStatus status;
    bool batterySeen = false;
    bool mainsSeen = false;
    bool mainsOnline = false;
    std::string batteryState;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(sysfsClassRoot_ + "/power_supply", error)) {
        const std::string type = ReadLine(entry.path() / "type");
        if (type == "Battery" && !batterySeen) {
            batterySeen = true;
            const std::string capacity = ReadLine(entry.path() / "capacity");
            char* end = nullptr;
            const double value = std::strtod(capacity.c_str(), &end);
            if (!capacity.empty() && end && *end == '\0')
                status.percent = PercentByte(value);
            batteryState = ReadLine(entry.path() / "status");
        } else if (type == "Mains" || type == "USB") {
            mainsSeen = true;
            mainsOnline = mainsOnline || ReadLine(entry.path() / "online") == "1";
        }
    }
    status.batteryFlag = batterySeen ? 0 : BatteryFlagNoBattery;
    if (mainsOnline || batteryState == "Charging" || batteryState == "Full" || batteryState == "Not charging")
        status.acLineStatus = 1;
    else if (batteryState == "Discharging" || mainsSeen)
        status.acLineStatus = 0;
    return status;
}

void DbusPowerService::RefreshBattery()
{
    const bool upower = BusNameHasOwner(system_, Upower);
    if (!upower && !upowerLogged_) {
        Log(u"UPower is not on the bus: the battery is read from %s/power_supply", FromUtf8(sysfsClassRoot_));
        upowerLogged_ = true;
    }
    const BatteryStatus status = upower ? ReadUpower() : ReadSysfs();
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        changed = status.acLineStatus != battery_.acLineStatus || status.percent != battery_.percent
            || status.batteryFlag != battery_.batteryFlag;
        battery_ = status;
    }
    if (changed)
        queue_.Push(EncodePowerInfoRecord(status.acLineStatus, status.percent, status.batteryFlag));
}

// sysfs tells nobody when the battery changes: without UPower it is read
// again on every tick.
void DbusPowerService::PollBattery()
{
    if (!BusNameHasOwner(system_, Upower))
        RefreshBattery();
}

BatteryStatus DbusPowerService::ReadBattery()
{
    std::lock_guard lock(mutex_);
    return battery_;
}

void DbusPowerService::OnScreenSaverActive(bool active)
{
    queue_.Push(EncodeTransitionRecord(active ? POWER_STATE_IDLE : POWER_STATE_ON));
}

void DbusPowerService::HoldAwake(bool hold)
{
    loop_.Post([this, hold] {
        if (!hold) {
            if (inhibitFd_ >= 0)
                close(inhibitFd_);
            inhibitFd_ = -1;
            return;
        }
        if (inhibitFd_ >= 0 || !system_)
            return;
        sd_bus_error error = EmptyBusError();
        sd_bus_message* raw = nullptr;
        const int called = sd_bus_call_method(system_, Logind, LogindPath, LogindManager, "Inhibit", &error, &raw,
            "ssss", "sleep:idle", ProgramNameUtf8.data(), "playing", "block");
        BusMessage reply(raw);
        int fd = -1;
        if (called >= 0 && sd_bus_message_read(raw, "h", &fd) > 0 && fd >= 0)
            inhibitFd_ = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        else if (!logindLogged_) {
            Log(u"logind refused to keep the system awake: %s", FromUtf8(error.message ? error.message : "no logind"));
            logindLogged_ = true;
        }
        sd_bus_error_free(&error);
    });
}

void DbusPowerService::SetDisplayPower(bool on)
{
    loop_.Post([this, on] {
        if (screenSaver_) {
            sd_bus_call_method(
                session_, ScreenSaver, ScreenSaverPath, ScreenSaver, "SetActive", nullptr, nullptr, "b", on ? 0 : 1);
            return;
        }
        if (backlightPower_.empty())
            return;
        WriteSysfs(backlightPower_, on ? BacklightOn : BacklightOff);
        // The backlight tells nobody; the program reports its own switching on.
        if (on)
            queue_.Push(EncodeTransitionRecord(POWER_STATE_ON));
    });
}

// logind's inhibitor keeps the system up while music plays; telling the
// screen saver the user is active would undo the display's switching off,
// on the program's own timer and on the desktop's.
void DbusPowerService::ResetIdleTimer() {}

} // namespace tolvo
