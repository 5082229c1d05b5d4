#pragma once
// The SDL path of the display service: a window, or the whole screen, showing
// the frame through a 5-6-5 streaming texture. A window larger than the frame
// shows it scaled with whole pixels (nearest neighbour), never blurred.

#include <cstdint>
#include <memory>

#include "platform/Display.h"

namespace tolvo {

struct SdlDisplayConfig {
    // The frame size; 0 by 0: the display mode, shown full screen.
    int32_t width = 0;
    int32_t height = 0;
    // The panel orientation. A window on a desktop shows the frame turned so
    // that it reads upright; full screen, the panel is turned itself.
    uint8_t angle = Angle0;
    const char* title = "Tolvo";
    // The program's window to draw into (it stays the caller's); 0: make one.
    // A full-screen window is treated as the device's screen.
    uint32_t windowId = 0;
};

// Null when SDL's video cannot be started or the window, renderer or texture
// cannot be made.
std::unique_ptr<DisplayBackend> CreateSdlDisplay(const SdlDisplayConfig& config);

} // namespace tolvo
