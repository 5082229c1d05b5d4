#pragma once
// The device integration's private messages to the main window, and its
// timer ids. Helper threads (the power thread, the D-Bus thread) only post
// these; the main thread acts on them. None of them is accepted from other
// programs (the control socket passes only its own list).

#include "platform/Messages.h"

#include <cstdint>

namespace tolvo {

// Power notifications, posted by the power thread: a power-state transition
// (wParam its state flags) and new battery values (wParam the percent byte,
// lParam the AC line status byte, both as the system gave them).
inline constexpr uint32_t WM_POWER_TRANSITION = WM_USER + 30001;
inline constexpr uint32_t WM_POWER_INFO = WM_USER + 30002;

// A call changed state on a line: wParam the call state, lParam the call handle.
inline constexpr uint32_t WM_LINE_CALLSTATE = WM_USER + 30010;
// The telephony service's devices changed (a modem came or went, a service
// restarted): the lines are closed and opened again.
inline constexpr uint32_t WM_LINE_DEVICES_CHANGED = WM_USER + 30011;

// The number of data connections changed: wParam the new count.
inline constexpr uint32_t WM_CONNECTIONS_STATUS = WM_USER + 30020;
// A Bluetooth device (a headset, a car) connected or went: wParam 1 or 0.
inline constexpr uint32_t WM_BLUETOOTH_PROFILE_STATUS = WM_USER + 30021;

// Timer ids of the main window owned by the device integration.
inline constexpr uint32_t KeepAwakeTimer = 1035;
inline constexpr uint32_t BatteryLcdOffTimer = 1036;
inline constexpr uint32_t AcLcdOffTimer = 1037;
inline constexpr uint32_t LineResetTimer = 1038;
inline constexpr uint32_t ResumeAfterCallTimer = 1039;
// Another attempt at opening the lines: 50 ms after the service answered
// that it is being restarted, or 100 ms after a reset closed them.
inline constexpr uint32_t LineRetryTimer = 1040;

} // namespace tolvo
