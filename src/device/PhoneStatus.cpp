/*
 * Turns registry values and status messages into the operator text, signal level, icon slots and
 * clock surface of a status bar, and holds the phone state behind most of those values.
 * PhoneStateStore is the source: its providers answer registry reads from the stored state, and
 * Set replaces that state and then posts messages for what changed. PhoneStatus is the consumer:
 * its Read methods pull from the registry, while OnMessage either takes the new value out of the
 * message or reads the registry again. The two meet only through key names, value bits and
 * messages, so a change on one side needs its match on the other.
 */
#include "device/PhoneStatus.h"

#include "device/DeviceMessages.h"
#include "graphics/Text.h"
#include "platform/ControlSocket.h"

namespace tolvo {

namespace {

constexpr uint32_t SignalStep = 17;
constexpr uint32_t WhiteText = 0xFFFFFF;
constexpr uint32_t BlackBack = 0x000000;
constexpr int32_t NormalWeight = 400;

char16_t FoldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c; }

// Whether `next` differs from `current` over next's length, without regard
// to case (a longer `current` with the same start counts as the same).
bool DiffersIgnoringCase(const std::u16string& next, const std::u16string& current)
{
    // The loop runs over `next` alone, so the argument order matters: "10:4" against a current
    // "10:45" is no difference, but "10:45" against "10:4" is one at index 4. An empty `next`
    // never differs.
    for (size_t k = 0; k < next.size(); ++k) {
        if (k >= current.size() || FoldAscii(next[k]) != FoldAscii(current[k]))
            return true;
    }
    return false;
}

RegistryValue DwordValue(uint32_t value) { return RegistryValue::Dword(value); }

} // namespace

PhoneStatus::PhoneStatus(Registry& registry, PhoneStatusSetup setup)
    : registry_(registry)
    , setup_(std::move(setup))
{
}

uint32_t PhoneStatus::ReadDword(RegistryRoot root, std::u16string_view key, std::u16string_view name) const
{
    // The result of the read is ignored: callers get 0 for a missing value, which relies on a
    // failed read leaving `value` as it was set here.
    uint32_t value = 0;
    RegistryGetDword(registry_, root, key, name, value);
    return value;
}

void PhoneStatus::Render(Surface& surface, const std::u16string& text)
{
    // Without a display the surface stays as it was; the callers still update their text, so the
    // text getters work without any rendering.
    if (!setup_.display)
        return;
    RenderText(
        surface, setup_.display, setup_.textHeight, NormalWeight, WhiteText, text, DT_SINGLELINE, false, 0, BlackBack);
}

void PhoneStatus::ReadOperator()
{
    // Start from the empty slot, so that the branch without a phone state has nothing to do and a
    // name from an earlier read does not survive. Only a real operator name moves the text to
    // OperatorNameX, past the signal bars; the flight-mode and no-service texts stay at
    // NoOperatorX.
    operatorText_ = u" ";
    operatorX_ = NoOperatorX;
    std::u16string name;
    uint32_t status = 0;
    if (!RegistryGetDword(registry_, RegistryRoot::LocalMachine, PhoneStateKey, u"Status", status)) {
        // No phone state at all: a device without telephony (a desktop, a
        // tablet) leaves the slot empty rather than claiming no service.
    } else if ((status & PhoneStatusRadioOff) != 0) {
        operatorText_ = setup_.flightModeText;
    } else if (RegistryGetString(registry_, RegistryRoot::LocalMachine, PhoneStateKey, u"Current Operator Name", name,
                   MaxOperatorName)) {
        operatorText_ = name;
        operatorX_ = OperatorNameX;
    } else {
        operatorText_ = setup_.noServiceText;
    }
    Render(operatorSurface_, operatorText_);
}

uint32_t PhoneStatus::ReadSignal()
{
    return ReadDword(RegistryRoot::LocalMachine, PhoneStateKey, u"Signal Strength Raw");
}

// Only the low byte counts, and each full 17 is one step: 16 gives 0, 50 gives 2, 100 gives 5 and
// 255 gives 15.
void PhoneStatus::SetSignal(uint32_t raw) { signalLevel_ = static_cast<uint8_t>((raw & 0xFF) / SignalStep); }

void PhoneStatus::ReadProfile()
{
    // Without a profile value (no source of profiles) the slot stays empty.
    uint32_t mode = 0;
    if (!RegistryGetDword(registry_, RegistryRoot::CurrentUser, ProfileKey, u"Mode", mode)) {
        icons_[ProfileSlot] = 0;
        return;
    }
    // Mode 0 gives icon 2, mode 1 gives icon 3 and any other mode gives icon 1. Icon 0 is the
    // empty slot, so it must not stand for a mode.
    icons_[ProfileSlot] = mode == 0 ? 2 : mode == 1 ? 3 : 1;
}

void PhoneStatus::ReadConnectivity()
{
    ReadProfile();
    const uint32_t bluetooth = ReadDword(RegistryRoot::LocalMachine, HardwareStateKey, u"Bluetooth");
    const uint32_t wifi = ReadDword(RegistryRoot::LocalMachine, HardwareStateKey, u"Wifi");
    icons_[BluetoothSlot] = (bluetooth & 1) != 0 ? BluetoothIcon : 0;
    // Wi-Fi is tested in bit value 2, Bluetooth in 1, as the providers in InstallProviders write
    // them; testing 1 here would miss the 2 that the Wi-Fi provider answers.
    icons_[WifiSlot] = (wifi & 2) != 0 ? WifiIcon : 0;
    icons_[BluetoothProfileSlot] = ReadDword(RegistryRoot::LocalMachine, BluetoothPowerKey, u"ActiveProfileMask") != 0
        ? BluetoothProfileIcon
        : 0;
    icons_[ConnectionSlot]
        = ReadDword(RegistryRoot::LocalMachine, ConnectionsStateKey, u"Count") != 0 ? ConnectionIcon : 0;
}

void PhoneStatus::RefreshClock(const std::u16string& text)
{
    // An overlong text is refused whole, not cut. An unchanged one returns before the render, so
    // this can be called far more often than the text changes.
    if (text.size() > MaxClockText || !DiffersIgnoringCase(text, clockText_))
        return;
    clockText_ = text;
    Render(clockSurface_, clockText_);
    ++clockRenders_;
}

bool PhoneStatus::OnMessage(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    // Operator and profile messages only say that something changed, so their values are read
    // again from the registry. The others carry the new value and need no registry read.
    switch (message) {
    case WM_SIGNAL_STATUS:
        SetSignal(SignalStatusMessage::Unpack(wParam, lParam).raw);
        return true;
    case WM_OPERATOR_CHANGED:
        ReadOperator();
        return true;
    case WM_PROFILE_CHANGED:
        ReadProfile();
        return true;
    case WM_BLUETOOTH_STATUS:
        icons_[BluetoothSlot] = BluetoothStatusMessage::Unpack(wParam, lParam).on ? BluetoothIcon : 0;
        return true;
    case WM_WIFI_STATUS:
        icons_[WifiSlot] = WifiStatusMessage::Unpack(wParam, lParam).on ? WifiIcon : 0;
        return true;
    case WM_CONNECTIONS_STATUS:
        icons_[ConnectionSlot] = ConnectionsStatusMessage::Unpack(wParam, lParam).connections != 0 ? ConnectionIcon : 0;
        return true;
    case WM_BLUETOOTH_PROFILE_STATUS:
        icons_[BluetoothProfileSlot]
            = BluetoothProfileStatusMessage::Unpack(wParam, lParam).connected ? BluetoothProfileIcon : 0;
        return true;
    default:
        return false;
    }
}

void PhoneStateStore::InstallProviders(Registry& registry)
{
    // Wraps a reader so that it runs with the mutex held, on whatever thread reads the registry. A
    // reader must therefore not call Get or Set, which lock the same non-recursive mutex. The
    // wrapper captures `this`, so the store must outlive the use of its providers.
    const auto provide = [this](auto read) {
        return [this, read](RegistryValue& value) {
            std::lock_guard lock(mutex_);
            return read(state_, value);
        };
    };
    registry.SetMachineProvider(PhoneStateKey, u"Status", provide([](const PhoneState& s, RegistryValue& v) {
        // Returning false reports the value as missing, which ReadOperator takes to mean no
        // telephony. A modem with its radio on answers 0 instead, and the operator name is looked
        // up next.
        if (!s.modem)
            return false;
        v = DwordValue(s.radioOff ? PhoneStatusRadioOff : 0);
        return true;
    }));
    registry.SetMachineProvider(
        PhoneStateKey, u"Current Operator Name", provide([](const PhoneState& s, RegistryValue& v) {
            if (!s.operatorName)
                return false;
            v = RegistryValue::String(*s.operatorName);
            return true;
        }));
    registry.SetMachineProvider(
        PhoneStateKey, u"Signal Strength Raw", provide([](const PhoneState& s, RegistryValue& v) {
            if (!s.signalRaw)
                return false;
            v = DwordValue(*s.signalRaw);
            return true;
        }));
    registry.SetMachineProvider(HardwareStateKey, u"Bluetooth", provide([](const PhoneState& s, RegistryValue& v) {
        v = DwordValue(s.bluetoothOn ? 1 : 0);
        return true;
    }));
    registry.SetMachineProvider(HardwareStateKey, u"Wifi", provide([](const PhoneState& s, RegistryValue& v) {
        v = DwordValue(s.wifiOn ? 2 : 0);
        return true;
    }));
    registry.SetMachineProvider(
        BluetoothPowerKey, u"ActiveProfileMask", provide([](const PhoneState& s, RegistryValue& v) {
            v = DwordValue(s.bluetoothConnected ? 1 : 0);
            return true;
        }));
    registry.SetMachineProvider(ConnectionsStateKey, u"Count", provide([](const PhoneState& s, RegistryValue& v) {
        v = DwordValue(s.connections);
        return true;
    }));
}

void PhoneStateStore::SetWindow(WindowHandle window)
{
    std::lock_guard lock(mutex_);
    window_ = window;
}

PhoneState PhoneStateStore::Get() const
{
    std::lock_guard lock(mutex_);
    return state_;
}

void PhoneStateStore::Set(const PhoneState& state)
{
    PhoneState old;
    WindowHandle window = NoWindow;
    {
        // The new state is stored before anything is posted, because the handler of
        // WM_OPERATOR_CHANGED reads it back through the providers. Old state and window are copied
        // out so that the lock is released before posting.
        std::lock_guard lock(mutex_);
        old = state_;
        state_ = state;
        window = window_;
    }
    // The state is kept even without a window, but its changes are not posted later: SetWindow
    // sends nothing for what was set before it.
    if (window == NoWindow)
        return;
    if (state.modem != old.modem || state.radioOff != old.radioOff || state.operatorName != old.operatorName)
        PostMessage(window, WM_OPERATOR_CHANGED, 0, 0);
    // An unknown signal is posted as 0, which gives level 0. The comparison is between optionals,
    // so going from unknown to a known 0 still posts.
    if (state.signalRaw != old.signalRaw)
        PostMessage(window, SignalStatusMessage { static_cast<uint8_t>(state.signalRaw.value_or(0)) });
    if (state.bluetoothOn != old.bluetoothOn)
        PostMessage(window, BluetoothStatusMessage { state.bluetoothOn });
    if (state.bluetoothConnected != old.bluetoothConnected)
        PostMessage(window, BluetoothProfileStatusMessage { state.bluetoothConnected });
    if (state.wifiOn != old.wifiOn)
        PostMessage(window, WifiStatusMessage { state.wifiOn });
    if (state.connections != old.connections)
        PostMessage(window, ConnectionsStatusMessage { state.connections });
}

// With the step of 17 in SetSignal, 84 percent gives 4 bars and 85 to 100 give 5; anything above
// 100 is taken as 100.
uint32_t SignalRawFromPercent(uint32_t percent) { return percent > 100 ? 100 : percent; }

} // namespace tolvo
