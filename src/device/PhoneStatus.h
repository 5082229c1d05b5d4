#pragma once
// What the status bar shows besides the battery: the operator name (or why
// there is none), the signal strength, the clock and the radio and
// connection icons.
//
// The values are read from the phone's state keys of the registry at
// start-up and change afterwards only through the status messages (from
// other programs or from the D-Bus backend, which posts the same ones) and
// the clock. PhoneStateStore is where a backend keeps the phone's state:
// it answers the state keys as local-machine registry values and posts the
// matching status message when a value changes.
//
// PhoneStatus: main thread only. PhoneStateStore: any thread.

#include "graphics/DisplayOutput.h"
#include "graphics/Surface.h"
#include "platform/Messages.h"
#include "platform/Registry.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace tolvo {

inline constexpr std::u16string_view PhoneStateKey = u"System\\State\\Phone";
inline constexpr std::u16string_view HardwareStateKey = u"System\\State\\Hardware";
inline constexpr std::u16string_view ConnectionsStateKey = u"System\\State\\Connections";
inline constexpr std::u16string_view BluetoothPowerKey = u"SOFTWARE\\WIDCOMM\\BTConfig\\Platform\\PowerMode";
inline constexpr std::u16string_view ProfileKey = u"ControlPanel\\Notifications\\ShellOverrides";
inline constexpr uint32_t PhoneStatusRadioOff = 0x10;
// The operator name is read with a 260-byte limit: 129 units and the terminator.
inline constexpr size_t MaxOperatorName = 129;
// The clock text's field holds 20 units with the terminator: a time picture
// whose text is longer leaves the clock as it was.
inline constexpr size_t MaxClockText = 19;

// Status-icon slots and their icons.
inline constexpr size_t ProfileSlot = 0;
inline constexpr size_t BluetoothSlot = 1;
inline constexpr size_t WifiSlot = 2;
inline constexpr size_t BluetoothProfileSlot = 3;
inline constexpr size_t ConnectionSlot = 4;
inline constexpr uint8_t BluetoothIcon = 4;
inline constexpr uint8_t WifiIcon = 5;
inline constexpr uint8_t BluetoothProfileIcon = 6;
inline constexpr uint8_t ConnectionIcon = 7;
inline constexpr int32_t NoOperatorX = 1;
inline constexpr int32_t OperatorNameX = 21;

struct PhoneStatusSetup {
    bool debugOn = false;
    // The language's texts for a radio that is off and for no service.
    std::u16string flightModeText;
    std::u16string noServiceText;
    // Text rendering: the display (may be null: no surfaces) and the height.
    const DisplayOutput* display = nullptr;
    int32_t textHeight = 0;
};

class PhoneStatus {
public:
    PhoneStatus(Registry& registry, PhoneStatusSetup setup);
    PhoneStatus(const PhoneStatus&) = delete;
    PhoneStatus& operator=(const PhoneStatus&) = delete;

    // The flight-mode text when the radio is off, else the operator's name,
    // else the no-service text; without any phone state (no "Status"
    // value: no telephony on this device) an empty slot.
    void ReadOperator();
    uint32_t ReadSignal();
    void SetSignal(uint32_t raw);
    void ReadProfile();
    void ReadConnectivity();
    // Takes the time's text by the user's picture (at most MaxClockText
    // units); renders only when it differs from the clock text.
    void RefreshClock(const std::u16string& text);

    // The status messages: true when the message was one of them.
    bool OnMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);

    const std::array<uint8_t, 5>& StatusIcons() const { return icons_; }
    uint8_t SignalLevel() const { return signalLevel_; }
    const std::u16string& OperatorText() const { return operatorText_; }
    int32_t OperatorTextX() const { return operatorX_; }
    const Surface& OperatorSurface() const { return operatorSurface_; }
    const std::u16string& ClockText() const { return clockText_; }
    const Surface& ClockSurface() const { return clockSurface_; }
    // How often the clock surface was rendered (it is only when the text changes).
    uint32_t ClockRenders() const { return clockRenders_; }

private:
    uint32_t ReadDword(RegistryRoot root, std::u16string_view key, std::u16string_view name) const;
    void Render(Surface& surface, const std::u16string& text);

    Registry& registry_;
    PhoneStatusSetup setup_;
    std::array<uint8_t, 5> icons_ {};
    uint8_t signalLevel_ = 0;
    std::u16string operatorText_ { u" " };
    int32_t operatorX_ = NoOperatorX;
    Surface operatorSurface_;
    std::u16string clockText_;
    Surface clockSurface_;
    uint32_t clockRenders_ = 0;
};

// The phone's state as a backend learns it. Unknown values read as missing;
// without a modem there is no phone state at all (the "Status" value is
// missing, so the operator slot stays empty).
struct PhoneState {
    bool modem = false;
    bool radioOff = false;
    std::optional<std::u16string> operatorName;
    std::optional<uint32_t> signalRaw; // 0..255
    bool bluetoothOn = false;
    bool bluetoothConnected = false; // a device is connected over Bluetooth
    bool wifiOn = false;
    uint32_t connections = 0;
    bool operator==(const PhoneState&) const = default;
};

class PhoneStateStore {
public:
    // Answers the phone, hardware and connection state keys from this store.
    void InstallProviders(Registry& registry);
    // Where changes are posted; NoWindow: nowhere.
    void SetWindow(WindowHandle window);

    PhoneState Get() const;
    // Stores the state and posts a status message for each group that
    // changed: the operator (radio or name), the signal, Bluetooth, a
    // connected Bluetooth device, Wi-Fi, the connection count.
    void Set(const PhoneState& state);

private:
    mutable std::mutex mutex_;
    PhoneState state_;
    WindowHandle window_ = NoWindow;
};

// The raw signal strength from a percentage: the percentage itself, at most
// 100, so a full signal is five bars, which end before the operator's name.
uint32_t SignalRawFromPercent(uint32_t percent);

} // namespace tolvo
