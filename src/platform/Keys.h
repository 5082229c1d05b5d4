#pragma once
// The key codes WM_KEYDOWN / WM_KEYUP carry in wParam: the program's own
// definitions with the values of the device's virtual keys.

#include <cstdint>

namespace tolvo {

inline constexpr uint32_t VK_BACK = 0x08; // Backspace; a phone's back key
inline constexpr uint32_t VK_RETURN = 0x0D;
inline constexpr uint32_t VK_ESCAPE = 0x1B;
inline constexpr uint32_t VK_SPACE = 0x20;
inline constexpr uint32_t VK_LEFT = 0x25;
inline constexpr uint32_t VK_UP = 0x26;
inline constexpr uint32_t VK_RIGHT = 0x27;
inline constexpr uint32_t VK_DOWN = 0x28;
inline constexpr uint32_t VK_F1 = 0x70; // left soft key
inline constexpr uint32_t VK_F2 = 0x71; // right soft key
inline constexpr uint32_t VK_F3 = 0x72; // talk key
inline constexpr uint32_t VK_F4 = 0x73; // end key
inline constexpr uint32_t VK_F6 = 0x75; // volume up
inline constexpr uint32_t VK_F7 = 0x76; // volume down
inline constexpr uint32_t VK_MEDIA_STOP = 0xB2;
inline constexpr uint32_t VK_APP3 = 0xC3; // application key 3

} // namespace tolvo
