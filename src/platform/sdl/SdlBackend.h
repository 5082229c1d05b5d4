#pragma once
// The loop backend on SDL2: the program's window (a window of the device's
// size on a desktop, or the whole screen), and its events as the program's
// messages:
//   left button / finger down, move while down, up -> WM_LBUTTONDOWN,
//       WM_MOUSEMOVE, WM_LBUTTONUP (a PointerMessage at window coordinates);
//       the first finger that touches is the pointer
//       until it is lifted, further fingers are ignored, and the mouse
//       events SDL makes up from touches are dropped, so a touch counts once;
//   the screen saver is left to the system (SDL does not hold it off);
//   the wheel -> WM_MOUSEWHEEL (the turn in wParam's high word);
//   keys -> WM_KEYDOWN (repeated while held) / WM_KEYUP with the key codes
//       of Keys.h (MapSdlKey); media keys -> WM_COMMAND 101 / 102 / 103;
//   focus gained or the window restored -> WM_SETFOCUS; focus lost, the
//       window minimised or hidden -> WM_KILLFOCUS;
//   the window closed -> WM_CLOSE; the display turned, the window resized,
//       maximised or moved to another display -> WM_SETTINGCHANGE DisplayResetSetting.
// The window is made in the output's pixels (a scaled Wayland output gives
// it more pixels than points); pointer positions are given in those pixels.
// Posts from other threads wake the wait through an SDL user event.

#include "platform/LoopBackend.h"

#include <atomic>
#include <cstdint>
#include <string>

// SDL's own types, declared so that this header needs no SDL include path:
// only platform_sdl compiles against SDL (SdlEvents.h has the event mapping).
struct SDL_Window;
struct SDL_Cursor;
union SDL_Event;

namespace tolvo {

// The finger that acts as the program's one pointer: the first to touch,
// until it is lifted. Other fingers meanwhile are ignored. (SDL's touch and
// finger ids.)
struct FingerTracker {
    bool down = false;
    int64_t touch = 0;
    int64_t finger = 0;
};

class SdlBackend final : public LoopBackend {
public:
    SdlBackend();
    SdlBackend(const SdlBackend&) = delete;
    SdlBackend& operator=(const SdlBackend&) = delete;
    ~SdlBackend() override;

    // False when SDL's video could not be started (no display); StartError()
    // then says why.
    bool Started() const { return started_; }
    const std::string& StartError() const { return startError_; }

    bool CreateWindow(const WindowOptions& options, WindowHandle window) override;
    void DestroyWindow() override;
    void WaitEvents(int timeoutMs) override;
    void Wake() override;
    void ShowWindow(ShowCommand command) override;
    void SetForeground() override;
    bool IsForeground() const override;
    void SetCursor(CursorKind cursor) override;
    void ResizeWindow(int width, int height) override;
    void ShowMessageBox(const std::u16string& caption, const std::u16string& text) override;

    // The SDL window's id, for the display to draw into; 0 without a window.
    uint32_t SdlWindowId() const;
    uint32_t SystemWindowId() const override { return SdlWindowId(); }

private:
    void Handle(const SDL_Event& event);
    PointerMessage InPixels(PointerMessage pointer) const;

    bool started_ = false;
    std::string startError_;
    uint32_t wakeEvent_ = 0;
    std::atomic<bool> wakePending_ { false };
    SDL_Window* sdlWindow_ = nullptr;
    WindowHandle window_ = NoWindow;
    FingerTracker finger_;
    SDL_Cursor* arrow_ = nullptr;
    SDL_Cursor* wait_ = nullptr;
};

} // namespace tolvo
