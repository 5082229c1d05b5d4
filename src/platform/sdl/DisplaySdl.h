#pragma once
// The SDL path of the display service: a window, or the whole screen. The
// program writes a frame in memory; the parts it reports written are
// converted into the window's own surface and shown with
// SDL_UpdateWindowSurfaceRects, so no GL context exists and an unchanging
// screen costs nothing. Where a window has no surface (SDL's KMS/DRM driver
// on a console), the frame goes through SDL's renderer instead, still only
// when a part of it was written. A window larger than the frame shows it
// scaled with whole pixels (nearest neighbour), never blurred; a smaller one
// shows it shrunk to fit.

#include <cstdint>
#include <memory>

#include "platform/Display.h"
#include "platform/Types.h"

namespace tolvo {

// How the frame reaches the window.
enum class SdlPresenter {
    Automatic, // the window surface, else the renderer
    WindowSurface, // only the window surface
    Renderer, // only SDL's renderer
};

struct SdlDisplayConfig {
    // The frame size of a window; 0 by 0: the display mode, shown full screen.
    int32_t width = 0;
    int32_t height = 0;
    // The panel orientation. A window on a desktop shows the frame turned so
    // that it reads upright; full screen, the panel is turned itself.
    uint8_t angle = Angle0;
    const char* title = ProgramNameUtf8.data();
    // The program's window to draw into (it stays the caller's); 0: make one.
    // A full-screen window is treated as the device's screen.
    uint32_t windowId = 0;
    SdlPresenter presenter = SdlPresenter::Automatic;
};

// Null when SDL's video cannot be started or the window, or the way to
// present into it, cannot be made. A full-screen window (the program's, or
// one made for a 0 by 0 frame) always gets a frame of its display's mode.
std::unique_ptr<DisplayBackend> CreateSdlDisplay(const SdlDisplayConfig& config);

// Before SDL's video starts: on a Wayland session (WAYLAND_DISPLAY set) SDL
// uses its Wayland driver, X11 only when that fails, unless SDL_VIDEODRIVER
// names a driver itself. (SDL alone would prefer X11 through XWayland, which
// blurs the picture on a scaled output.)
void ChooseSdlVideoDriver();

// The size of the first display's desktop mode; 0 when SDL's video cannot
// start or reports none.
int SdlDesktopModeSize(int32_t& width, int32_t& height);

} // namespace tolvo
