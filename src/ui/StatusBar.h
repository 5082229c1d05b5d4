#pragma once
// What the status bar shows at the top of every screen: the operator name
// with the signal bars, the clock, the battery with its level, and up to
// five connectivity icons cut from system.png. The program fills it from the
// device integration (at start and after each of its messages); the screens
// draw it each frame. Main thread only.

#include "device/PhoneStatus.h"
#include "graphics/DisplayOutput.h"
#include "graphics/Surface.h"
#include "ui/ProgramState.h"
#include "ui/TimeFormat.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolvo {

// Slices of system.png: icon n is at x StatusIconX[n], StatusIconWidth[n] wide.
inline constexpr std::array<int32_t, 8> StatusIconX = { 0, 23, 45, 67, 88, 110, 152, 170 };
inline constexpr std::array<int32_t, 8> StatusIconWidth = { 22, 22, 22, 22, 15, 22, 17, 18 };

struct StatusBarState {
    Surface operatorText; // white on black, small text
    int32_t operatorX = 1; // logical; signal bars only when it is not 1
    int32_t signalLevel = 0;
    std::u16string clock; // the last formatted time
    Surface clockText;
    bool batteryShown = true; // false: no battery (a desktop on mains), no outline
    uint32_t batteryPercent = 255; // no fill above 100
    uint8_t powerSource = 0; // 0 battery, 1 external power, 2 full on external power
    ColourObject batteryBrush;
    uint32_t batteryPulse = 28; // fill opacity; pulses while charging
    std::array<uint8_t, 5> icons {}; // icon number per slot, 0 = none
    uint32_t alpha = 0; // of the black band, grows to 15
};

// Stores the level and power flag and picks the fill colour: green on
// external power, red at 20 % or less, light grey above.
void SetBattery(StatusBarState& status, uint8_t percent, uint8_t powerFlag);

// Formats the time by the picture; when the text changed (compared without
// regard to case), renders the clock surface. Returns true when it did.
bool RefreshClock(StatusBarState& status, const DisplayOutput* display, const DisplayMetrics& metrics,
    std::u16string_view picture, const LocalTime& time);

// Renders the operator surface for a text (white on black, small).
void RenderOperatorText(StatusBarState& status, const DisplayOutput* display, const DisplayMetrics& metrics,
    std::u16string_view text, int32_t x);

} // namespace tolvo
