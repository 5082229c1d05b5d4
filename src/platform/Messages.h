#pragma once
// Posted messages: the one way work crosses from other threads (the player,
// the power and status helpers, the control socket) to the main thread.
//
// PostMessage never blocks, may be called from any thread and is FIFO per
// target window. The message numbers are the program's own definitions with
// the values its peers exchange.

#include <cstdint>

namespace tolvo {

// Names a window (a message target) of the process. 0 is "no window".
using WindowHandle = uint32_t;
inline constexpr WindowHandle NoWindow = 0;

struct Message {
    WindowHandle window = NoWindow;
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
};

// System message numbers.
inline constexpr uint32_t WM_CREATE = 0x0001;
inline constexpr uint32_t WM_DESTROY = 0x0002;
inline constexpr uint32_t WM_ACTIVATE = 0x0006;
inline constexpr uint32_t WM_SETFOCUS = 0x0007;
inline constexpr uint32_t WM_KILLFOCUS = 0x0008;
inline constexpr uint32_t WM_PAINT = 0x000F;
inline constexpr uint32_t WM_CLOSE = 0x0010;
inline constexpr uint32_t WM_QUIT = 0x0012;
inline constexpr uint32_t WM_SETTINGCHANGE = 0x001A;
// WM_SETTINGCHANGE's wParam when the display was reset: the screen turned, a
// window resized, maximised or moved to another display.
inline constexpr uintptr_t DisplayResetSetting = 0x3002;
inline constexpr uint32_t WM_KEYDOWN = 0x0100;
inline constexpr uint32_t WM_KEYUP = 0x0101;
inline constexpr uint32_t WM_COMMAND = 0x0111;
inline constexpr uint32_t WM_TIMER = 0x0113;
inline constexpr uint32_t WM_MOUSEMOVE = 0x0200;
inline constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
inline constexpr uint32_t WM_LBUTTONUP = 0x0202;
// The wheel: wParam's high 16 bits are the signed turn, WheelNotch a notch
// (positive away from the user); lParam the point.
inline constexpr uint32_t WM_MOUSEWHEEL = 0x020A;
inline constexpr int WheelNotch = 120;
inline constexpr uint32_t WM_USER = 0x0400;

// The player's notifications.
inline constexpr uint32_t WM_PLAYER_STATE = WM_USER + 10001; // 0x2B11
inline constexpr uint32_t WM_PLAYER_LEVELS = WM_USER + 10002; // 0x2B12
inline constexpr uint32_t WM_PLAYER_STREAMTITLE = WM_USER + 20001; // 0x5221

// Packs two 16-bit coordinates the way mouse messages carry them in lParam.
inline constexpr intptr_t MakePointParam(int x, int y)
{
    return static_cast<intptr_t>((static_cast<uint32_t>(y & 0xFFFF) << 16) | static_cast<uint32_t>(x & 0xFFFF));
}
inline constexpr int PointParamX(intptr_t lParam) { return static_cast<int16_t>(lParam & 0xFFFF); }
inline constexpr int PointParamY(intptr_t lParam) { return static_cast<int16_t>((lParam >> 16) & 0xFFFF); }

// Posts to the window's queue. Returns false when no such window exists.
// At most one WM_PLAYER_LEVELS is pending per window: a newer one replaces it.
bool PostMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);

} // namespace tolvo
