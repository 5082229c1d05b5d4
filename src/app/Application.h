#pragma once
// The program's spine: the start-up sequence, the main window and its window
// procedure, the message loop and the shutdown.
//
// Start-up (InitInstance), in this order; later subsystems add their steps
// where the comments in Application.cpp name them:
//   3. display mode (TOLVO_SCREEN, TOLVO_ROTATION, full screen on request)
//   4. the main window "Tolvo", then the control socket for other programs
//   5. settings from the registry
//   6. the version banner, 7. the machine's OEM text, 8. the display mode
//      (with DebugOn)
//  10. the wait cursor, until 24. the arrow cursor
//  12-14. the start folder: BrowsePath, AlbumPath, ReturnPath
//  26. ShowTimer (period 0) for the first full draw
// Shutdown runs on WM_CLOSE / WM_DESTROY, then the loop ends.
//
// Everything here runs on the main thread.

#include "app/Options.h"
#include "platform/ControlSocket.h"
#include "platform/MessageLoop.h"
#include "platform/Registry.h"

#include <string>

namespace tolvo {

inline constexpr std::u16string_view VersionBanner = u" tolvo v0.12";
inline constexpr std::u16string_view WindowTitle = u"Tolvo";
inline constexpr uint32_t ShowTimer = 1032;

// Where the program keeps its files; the entry fills it from the XDG folders.
struct ProgramFiles {
    std::string registryPath;
    std::string controlSocketPath;
};

// The display mode the window is made for.
struct DisplayMode {
    int ScreenWidth = 480;
    int ScreenHeight = 640;
    uint8_t DisplayAngle = 0;
    bool fullScreen = false;
};

// Step 3: TOLVO_SCREEN=WxH gives a window of that size; without it a desktop
// session gets a window of the device's 480 x 640 and a console the whole
// screen. TOLVO_ROTATION turns it; 90 and 270 exchange the sides.
DisplayMode ReadDisplayMode(bool fullScreenRequested);

// Step 14: AlbumPath = the folder; BrowsePath = ReturnPath = its parent
// (the root "\" for a folder right under it).
void SplitStartFolder(std::u16string& browsePath, std::u16string& albumPath, std::u16string& returnPath);

class Application {
public:
    Application(LoopBackend& backend, Clock& clock, Registry& registry, ProgramFiles files);
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;
    ~Application();

    // The start-up sequence. False when the program cannot run (no window).
    bool InitInstance(const Options& options);
    // The message loop until WM_QUIT; returns its exit code.
    int Run();
    // Idempotent: stops the timers and the control socket.
    void Shutdown();

    intptr_t WindowProcedure(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);

    MessageLoop& Loop() { return loop_; }
    WindowHandle MainWindow() const { return loop_.Window(); }
    const DisplayMode& Mode() const { return mode_; }

private:
    bool CreateMainWindow();
    void StartControlSocket();
    void LoadProgramSettings();
    void LogStartBanner();
    void SetStartFolder(const Options& options);

    LoopBackend& backend_;
    Registry& registry_;
    ProgramFiles files_;
    MessageLoop loop_;
    ControlServer control_;
    DisplayMode mode_;
    bool shutDown_ = false;
};

// The process entry for a run of the player: the single-instance rule (a
// second instance brings the first forward and returns 0 without touching
// the log), the log, the loop backend (TOLVO_VIDEO=memory: headless, else
// SDL), the start-up, the loop. Returns the exit code.
int RunPlayer(const Options& options);

} // namespace tolvo
