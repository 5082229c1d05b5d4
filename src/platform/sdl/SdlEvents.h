#pragma once
// SDL's events as the program's messages (see SdlBackend.h): the mapping the
// SDL loop backend uses, apart so that it can be tested event by event.
// Inside platform_sdl only: this header needs SDL's include path.

#include "platform/Messages.h"

#include <SDL.h>

#include <cstdint>

namespace tolvo {

// The program's key code for an SDL key (Keys.h; letters, digits, space,
// Escape, Tab and Backspace with their virtual-key codes; a phone's back key
// as Backspace, the stop key as VK_MEDIA_STOP), 0 for keys the program does
// not take.
uint32_t MapSdlKey(SDL_Keycode key);
// The WM_COMMAND id a media key stands for (101..103), 0 for other keys.
uint32_t MapSdlMediaKey(SDL_Keycode key);

// Turns one SDL event into the message it stands for. False for events the
// program does not take (and for events of other windows than windowId,
// when windowId is not 0).
bool TranslateSdlEvent(const SDL_Event& event, WindowHandle window, uint32_t windowId, Message& message);

} // namespace tolvo
