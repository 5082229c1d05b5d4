#pragma once
// SDL's events as the program's messages (see SdlBackend.h): the mapping the
// SDL loop backend uses, apart so that it can be tested event by event.
// Inside platform_sdl only: this header needs SDL's include path.

#include "platform/Messages.h"
#include "platform/sdl/SdlBackend.h"

#include <SDL.h>

#include <cstdint>

namespace tolvo {

// The program's key code for an SDL key (Keys.h; letters, digits, space,
// Escape, Tab and Backspace with their virtual-key codes; a phone's back key
// as Backspace, the stop key as VK_MEDIA_STOP), 0 for keys the program does
// not take.
uint32_t MapSdlKey(SDL_Keycode key);
// The WM_COMMAND a media key stands for (CommandPlayPause, CommandNext,
// CommandPrevious), 0 for other keys.
uintptr_t MapSdlMediaKey(SDL_Keycode key);

// A pointer position of a window `points` wide given in its points, in the
// window's pixels when it is `pixels` wide (a scaled output gives a window
// more pixels than points).
PointerMessage PointerInPixels(PointerMessage pointer, int points, int pixels);

// Turns one SDL event into the message it stands for. False for events the
// program does not take (and for events of other windows than windowId,
// when windowId is not 0). The mouse events SDL makes up from touches are
// not taken: the finger events stand for them (TranslateSdlFinger).
bool TranslateSdlEvent(const SDL_Event& event, WindowHandle window, uint32_t windowId, Message& message);

// Turns a finger event into the pointer message it stands for, like the
// left button's: down, move while down, up, at window coordinates (the
// event's 0..1 position times the window's width and height, as the mouse
// reports them). False for other events, another finger, another window,
// and the touches SDL makes up from the mouse.
bool TranslateSdlFinger(const SDL_Event& event, WindowHandle window, uint32_t windowId, int32_t width, int32_t height,
    FingerTracker& tracker, Message& message);

} // namespace tolvo
