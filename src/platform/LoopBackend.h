#pragma once
// What a message loop needs from the system it runs on: its one window, the
// system's events turned into posted messages, and a way to wake the wait.
// Backends: SDL2 (SdlBackend.h) and headless (HeadlessBackend.h).

#include "platform/Messages.h"
#include "platform/Types.h"

#include <cstdint>
#include <string>

namespace tolvo {

struct WindowOptions {
    std::u16string title = std::u16string(ProgramName);
    int width = 240; // pixels
    int height = 320;
    bool fullScreen = false;
};

enum class ShowCommand { Show, Minimize };
enum class CursorKind { Arrow, Wait };

class LoopBackend {
public:
    virtual ~LoopBackend() = default;

    // Main thread. Creates the system window whose events become messages to
    // `window`. False when the system has no window to give.
    virtual bool CreateWindow(const WindowOptions& options, WindowHandle window) = 0;
    // Main thread. Harmless without a window.
    virtual void DestroyWindow() = 0;

    // Main thread. Posts the system's pending events as messages; when there
    // is none, waits up to timeoutMs (negative: until an event or a Wake).
    virtual void WaitEvents(int timeoutMs) = 0;
    // Any thread. Ends a current or the next WaitEvents early.
    virtual void Wake() = 0;

    // Main thread. Window operations; every failure is ignored.
    virtual void ShowWindow(ShowCommand command) = 0;
    virtual void SetForeground() = 0;
    virtual bool IsForeground() const = 0;
    virtual void SetCursor(CursorKind cursor) = 0;
    // Asks for a desktop window of this size (as a user dragging its edge
    // would); the system's answer comes as a display reset. Nothing without
    // a window to resize.
    virtual void ResizeWindow(int width, int height)
    {
        (void)width;
        (void)height;
    }
    // Shows the text and waits until the user closes it (headless: records it).
    virtual void ShowMessageBox(const std::u16string& caption, const std::u16string& text) = 0;
    // The system's id of the window, for a display that draws into it; 0
    // without a window or when the backend has no system window.
    virtual uint32_t SystemWindowId() const { return 0; }
};

} // namespace tolvo
