#pragma once
// The whole player in this process on the device-less backends: the memory
// display, the headless loop on a virtual clock, the simulated sound device
// and a private settings file; or, with `window`, on the real SDL window of
// the desktop it runs on (X11 or Wayland), still on the virtual clock. The program composes its frames as it would
// on a screen; the caller advances time, looks at the frame and saves it as
// a PNG (whole-program tests, the screenshots, the start-up benchmark).
//
// The screen size and turn are the program's own settings (TOLVO_SCREEN,
// TOLVO_ROTATION), so Start sets them in this process's environment.
// Main thread only; one run at a time (the program state is process-wide).

#include "app/Application.h"
#include "platform/Clock.h"
#include "platform/Registry.h"
#include "platform/sim/DisplayMemory.h"
#include "platform/sim/HeadlessBackend.h"
#include "platform/sim/WaveOutSim.h"

#include <memory>
#include <string>

namespace tolvo {

struct HeadlessRunConfig {
    int32_t panelWidth = 240; // the frame, in the panel's own orientation
    int32_t panelHeight = 320;
    int32_t rotation = 0; // degrees: 0, 90, 180 or 270
    std::string folder; // host folder to open; empty: the settings decide
    std::string programFolder; // host folder with gfx/ and lang.ini
    std::string stateFolder; // host folder for the settings file
    std::string controlSocket; // path of the control socket; empty: none
    std::string mediaBus = "none"; // session bus of the media player service
    bool window = false; // the SDL window and display instead of the memory ones
    bool fullScreen = false; // on the window: the whole screen, as --fullscreen
};

class HeadlessRun {
public:
    explicit HeadlessRun(HeadlessRunConfig config);
    HeadlessRun(const HeadlessRun&) = delete;
    HeadlessRun& operator=(const HeadlessRun&) = delete;
    ~HeadlessRun();

    // The start-up and the first full draw. False when the program would not run.
    bool Start();
    // Lets `count` frame periods pass, dispatching what falls due; the
    // simulated sound device plays along with the clock.
    void RunFrames(int count);
    void Advance(int64_t ms);
    // The device turned or its screen changed: a new panel of that size and
    // turn takes the old one's place and the program hears of the display
    // reset (handled at once). False when no such frame can be made. On the
    // window, the window is resized to the panel turned as the run's
    // rotation turns it (a desktop turns the picture itself), and this
    // returns once the program follows the new size (false when it does
    // not within a few seconds).
    bool ChangePanel(int32_t panelWidth, int32_t panelHeight, int32_t rotation);

    // The user's finger (or mouse) at screen pixels, and keys: posted and
    // dispatched at once. Tap presses, waits 100 ms and releases. On the
    // window the pixels are the window's: on the whole screen of a turned
    // panel, the panel's own.
    void Press(int32_t x, int32_t y);
    void MoveTo(int32_t x, int32_t y);
    void Release(int32_t x, int32_t y);
    void Tap(int32_t x, int32_t y);
    void Key(uint32_t key);
    void Command(uintptr_t command);

    Application& App() { return *application_; }
    BrowseScreens& Screens() { return *application_->Screens(); }
    MemoryFrame& Frame() { return *frame_; }
    VirtualClock& TestClock() { return clock_; }
    SimWaveOutDevice& Sound() { return sound_; }
    HeadlessBackend& Backend() { return backend_; }
    Registry& Settings() { return registry_; }
    // The frame as the user sees it (turned back for a turned panel), as a
    // PNG; on the window, what the window shows.
    int SaveScreen(const std::string& path) const;
    // The screen pixel (x, y) the user sees.
    uint16_t ScreenPixel(int32_t x, int32_t y) const;
    int32_t ScreenWidth() const;
    int32_t ScreenHeight() const;

private:
    class Service;

    HeadlessRunConfig config_;
    VirtualClock clock_;
    HeadlessBackend backend_;
    Registry registry_;
    SimWaveOutDevice sound_;
    std::shared_ptr<MemoryFrame> frame_;
    std::unique_ptr<Service> service_;
    std::unique_ptr<LoopBackend> windowBackend_;
    std::unique_ptr<DisplayService> windowDisplay_;
    std::unique_ptr<Application> application_;
};

} // namespace tolvo
