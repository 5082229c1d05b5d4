/*
 * Chooses the device services from the environment and joins them to the power, call and phone
 * status objects. Messages and timers come in through OnMessage and OnTimer and go to the first of
 * those objects that takes them, while FollowMusic passes the player's state on to power and
 * calls. Shutdown undoes the start-up steps in a fixed order, and after it FollowMusic does
 * nothing.
 */
#include "device/DeviceIntegration.h"

#include "device/DbusDevice.h"
#include "device/DeviceMessages.h"
#include "platform/ControlSocket.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Types.h"

#include <cstdlib>
#include <string_view>

namespace tolvo {

std::unique_ptr<DeviceServices> DeviceServices::FromEnvironment()
{
    const char* choice = std::getenv("TOLVO_DEVICE");
    if (choice && std::string_view(choice) == "none")
        return std::make_unique<DeviceServices>(nullptr);
    // An empty value counts as unset and is not logged. Another unknown value, such as "foo", is
    // logged and then treated like "dbus".
    if (choice && *choice && std::string_view(choice) != "dbus")
        Log(u"TOLVO_DEVICE=%s is not known: the system's services are used", FromUtf8(choice));
    const DbusDeviceOptions options;
    return std::make_unique<DeviceServices>(&options);
}

DeviceServices::DeviceServices(const DbusDeviceOptions* options)
{
    // Without options dbus_ stays null, and Backends then leaves all its pointers null, the
    // store's included.
    if (options)
        dbus_ = DbusDevice::Create(*options, store_);
}

// Defined here because the header only declares DbusDevice, and unique_ptr needs the complete type
// to delete it.
DeviceServices::~DeviceServices() = default;

// The pointers are borrowed from this object, so it must outlive whoever uses them.
DeviceBackends DeviceServices::Backends()
{
    DeviceBackends backends;
    if (dbus_) {
        backends.power = &dbus_->Power();
        backends.lines = &dbus_->Lines();
        backends.phone = &store_;
    }
    return backends;
}

DeviceIntegration::DeviceIntegration(
    MessageLoop& loop, Registry& registry, DeviceBackends backends, DeviceHost& host, DeviceSetup setup)
    : loop_(loop)
    , registry_(registry)
    , backends_(backends)
    , host_(host)
    , power_(loop, backends.power, *this, setup.power)
    , calls_(loop, backends.lines, *this, setup.power.debugOn)
    , phone_(registry, std::move(setup.phone))
{
}

void DeviceIntegration::StartPhoneStatus()
{
    // The providers go in before the reads below, since phone_ works on the same registry.
    if (backends_.phone) {
        backends_.phone->InstallProviders(registry_);
        backends_.phone->SetWindow(loop_.Window());
    }
    phone_.ReadOperator();
    phone_.SetSignal(phone_.ReadSignal());
    RefreshClock();
    phone_.ReadConnectivity();
}

void DeviceIntegration::StartPowerStatus()
{
    power_.ReadPowerStatus();
    if (backends_.power)
        powerThread_.Start(backends_.power->Notifications(), loop_.Window());
}

void DeviceIntegration::TakePowerRequests() { power_.TakePowerRequests(registry_); }

void DeviceIntegration::OpenTelephonyLine() { calls_.OpenPhoneLines(ProgramName); }

void DeviceIntegration::FollowMusic()
{
    // Keeps a late call from touching the power requests that Shutdown has given back.
    if (shutDown_)
        return;
    const PlayerState state = host_.MusicState();
    // Starting counts as playing, so the change from Starting to Playing does not arm the
    // countdown a second time.
    const bool playing = state == PlayerState::Playing || state == PlayerState::Starting;
    // Music that starts without a touch or key (a headset's button, the
    // desktop's controls) counts down to the display's switching off too.
    if (playing && !musicPlaying_)
        power_.ArmLcdOffTimers();
    musicPlaying_ = playing;
    power_.FollowMusic(playing);
    calls_.FollowMusic(state);
}

void DeviceIntegration::StartTimers()
{
    loop_.SetTimer(loop_.Window(), ClockTimer, ClockPeriodMs);
    power_.StartKeepAwakeTimer();
    power_.ArmLcdOffTimers();
}

void DeviceIntegration::StopTimers()
{
    loop_.KillTimer(loop_.Window(), ClockTimer);
    power_.StopLcdOffTimers();
}

void DeviceIntegration::Shutdown()
{
    if (shutDown_)
        return;
    // Set before the steps below, so that a second call, such as the destructor's, returns at
    // once.
    shutDown_ = true;
    power_.GiveBackPowerRequests();
    powerThread_.Stop();
    calls_.ClosePhoneLines();
    if (backends_.phone)
        backends_.phone->SetWindow(NoWindow);
}

void DeviceIntegration::RefreshClock()
{
    std::u16string text;
    // When the host has no fitting text, the clock keeps the one it had.
    if (host_.ClockText(text))
        phone_.RefreshClock(text);
}

bool DeviceIntegration::OnMessage(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    switch (message) {
    case WM_KEYDOWN:
        power_.ArmLcdOffTimers();
        power_.WakeDisplay();
        return false;
    case WM_LBUTTONDOWN:
        power_.WakeDisplay();
        return false;
    // For the mouse the countdown restarts on release, not on press; the press only wakes the
    // display.
    case WM_LBUTTONUP:
        power_.ArmLcdOffTimers();
        return false;
    case WM_BATTERY_STATUS: {
        const BatteryStatusMessage battery = BatteryStatusMessage::Unpack(wParam, lParam);
        power_.SetBatteryPresent(true);
        power_.UpdateBattery(battery.percent, battery.powerFlag);
        return true;
    }
    default:
        // The || stops at the first object that takes the message, so the later ones do not see
        // it.
        return power_.OnMessage(message, wParam, lParam) || calls_.OnMessage(message, wParam, lParam)
            || phone_.OnMessage(message, wParam, lParam);
    }
}

bool DeviceIntegration::OnTimer(uint32_t id)
{
    if (id == ClockTimer) {
        RefreshClock();
        return true;
    }
    return power_.OnTimer(id) || calls_.OnTimer(id);
}

} // namespace tolvo
