#pragma once
// The device integration's private messages to the main window, and its
// timer ids. Helper threads (the power thread, the D-Bus thread) only post
// these; the main thread acts on them. None of them is accepted from other
// programs (the control socket passes only its own list).

#include "platform/Messages.h"

#include <cstdint>

namespace tolvo {

// A call's handle, as the telephony service gives it.
using CallHandle = uint32_t;

// Power notifications, posted by the power thread, with the values as the
// system gave them.
inline constexpr uint32_t WM_POWER_TRANSITION = WM_USER + 30001;
inline constexpr uint32_t WM_POWER_INFO = WM_USER + 30002;

// A power-state transition: wParam its state flags.
struct PowerTransitionMessage {
    static constexpr uint32_t Id = WM_POWER_TRANSITION;
    uint32_t flags = 0;

    bool operator==(const PowerTransitionMessage&) const = default;
    constexpr MessageWords Pack() const { return { flags, 0 }; }
    static constexpr PowerTransitionMessage Unpack(uintptr_t wParam, intptr_t)
    {
        return { static_cast<uint32_t>(wParam) };
    }
};

// New battery values: wParam the percent byte; lParam the AC line status
// byte, with the battery flag byte above it.
struct PowerInfoMessage {
    static constexpr uint32_t Id = WM_POWER_INFO;
    uint8_t percent = 0;
    uint8_t acLineStatus = 0;
    uint8_t batteryFlag = 0;

    bool operator==(const PowerInfoMessage&) const = default;
    constexpr MessageWords Pack() const { return { percent, static_cast<intptr_t>(acLineStatus | batteryFlag << 8) }; }
    static constexpr PowerInfoMessage Unpack(uintptr_t wParam, intptr_t lParam)
    {
        return { static_cast<uint8_t>(wParam), static_cast<uint8_t>(lParam), static_cast<uint8_t>(lParam >> 8) };
    }
};

// A call changed state on a line: wParam the call state (LINECALLSTATE_*),
// lParam the call handle.
inline constexpr uint32_t WM_LINE_CALLSTATE = WM_USER + 30010;

struct CallStateMessage {
    static constexpr uint32_t Id = WM_LINE_CALLSTATE;
    uint32_t state = 0;
    CallHandle call = 0;

    bool operator==(const CallStateMessage&) const = default;
    constexpr MessageWords Pack() const { return { state, static_cast<intptr_t>(call) }; }
    static constexpr CallStateMessage Unpack(uintptr_t wParam, intptr_t lParam)
    {
        return { static_cast<uint32_t>(wParam), static_cast<CallHandle>(lParam) };
    }
};

// The telephony service's devices changed (a modem came or went, a service
// restarted): the lines are closed and opened again. No payload.
inline constexpr uint32_t WM_LINE_DEVICES_CHANGED = WM_USER + 30011;

// The number of data connections changed: wParam the new count.
inline constexpr uint32_t WM_CONNECTIONS_STATUS = WM_USER + 30020;

struct ConnectionsStatusMessage {
    static constexpr uint32_t Id = WM_CONNECTIONS_STATUS;
    uint32_t connections = 0;

    bool operator==(const ConnectionsStatusMessage&) const = default;
    constexpr MessageWords Pack() const { return { connections, 0 }; }
    static constexpr ConnectionsStatusMessage Unpack(uintptr_t wParam, intptr_t)
    {
        return { static_cast<uint32_t>(wParam) };
    }
};

// A Bluetooth device (a headset, a car) connected or went: wParam 1 or 0.
inline constexpr uint32_t WM_BLUETOOTH_PROFILE_STATUS = WM_USER + 30021;

struct BluetoothProfileStatusMessage {
    static constexpr uint32_t Id = WM_BLUETOOTH_PROFILE_STATUS;
    bool connected = false;

    bool operator==(const BluetoothProfileStatusMessage&) const = default;
    constexpr MessageWords Pack() const { return { connected ? 1u : 0u, 0 }; }
    static constexpr BluetoothProfileStatusMessage Unpack(uintptr_t wParam, intptr_t) { return { wParam != 0 }; }
};

// Timer ids of the main window owned by the device integration (the
// window's own are in app/Application.h; WindowProc.cpp checks that no two
// are equal).
inline constexpr uint32_t ClockTimer = 1031; // the status bar's clock
inline constexpr uint32_t KeepAwakeTimer = 1035;
inline constexpr uint32_t BatteryLcdOffTimer = 1036;
inline constexpr uint32_t AcLcdOffTimer = 1037;
inline constexpr uint32_t LineResetTimer = 1038;
inline constexpr uint32_t ResumeAfterCallTimer = 1039;
// Another attempt at opening the lines: 50 ms after the service answered
// that it is being restarted, or 100 ms after a reset closed them.
inline constexpr uint32_t LineRetryTimer = 1040;

} // namespace tolvo
