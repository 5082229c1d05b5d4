/*
 * Runs the whole Application in this process while the caller moves time by hand. The constructor
 * makes the panel's frame and the display service; Start sets the environment, resets the
 * process-wide state and builds the application on the chosen backends. The input methods then
 * post messages and pump the loop, so what they dispatch is done on return. In this code the clock
 * and the sound move on only in Advance. Start must have built the application before input or
 * Advance, which use it unchecked.
 */
#include "app/HeadlessRun.h"

#include "app/Settings.h"
#include "platform/Paths.h"
#include "platform/Types.h"

#include "platform/backends/Backends.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace tolvo {

class HeadlessRun::Service final : public DisplayService {
public:
    Service(std::shared_ptr<MemoryFrame> frame, uint8_t angle)
        : frame_(std::move(frame))
        , angle_(angle)
    {
    }
    std::unique_ptr<DisplayBackend> OpenPath(int path, uint32_t) override
    {
        // Every path but the memory one yields no backend, so a headless run can only draw into
        // the frame held here.
        return path == DisplayPathMemory ? CreateMemoryDisplay(frame_) : nullptr;
    }
    std::string OemText() const override { return "headless"; }
    uint8_t Angle() const override { return angle_; }
    // The panel the next opening of the path gets.
    void Use(std::shared_ptr<MemoryFrame> frame, uint8_t angle)
    {
        frame_ = std::move(frame);
        angle_ = angle;
    }

private:
    std::shared_ptr<MemoryFrame> frame_;
    uint8_t angle_;
};

namespace {

uint8_t AngleCode(int32_t degrees)
{
    // Degrees other than the three turned cases, such as 0 or 45, give Angle0.
    switch (degrees) {
    case 90:
        return Angle90;
    case 180:
        return Angle180;
    case 270:
        return Angle270;
    default:
        return Angle0;
    }
}

} // namespace

HeadlessRun::HeadlessRun(HeadlessRunConfig config)
    : config_(std::move(config))
{
    MemoryFrameConfig frame;
    frame.width = config_.panelWidth;
    frame.height = config_.panelHeight;
    // Can come back null; Start tests for it, as a constructor has no result to return.
    frame_ = MemoryFrame::Create(frame);
    service_ = std::make_unique<Service>(frame_, AngleCode(config_.rotation));
}

HeadlessRun::~HeadlessRun()
{
    // The application holds references to the backend, clock, registry and display service that
    // are members here, so it is shut down and destroyed while they still exist.
    if (application_) {
        application_->Shutdown();
        application_->StopTitleThread();
    }
    application_.reset();
}

bool HeadlessRun::Start()
{
    if (!frame_)
        return false;
    ::setenv(
        "TOLVO_SCREEN", (std::to_string(config_.panelWidth) + "x" + std::to_string(config_.panelHeight)).c_str(), 1);
    ::setenv("TOLVO_ROTATION", std::to_string(config_.rotation).c_str(), 1);
    Options options;
    options.fullScreen = config_.fullScreen;
    // An empty folder skips the conversion and leaves the option unset; a folder with no device
    // path ends the start before any program state is touched.
    if (!config_.folder.empty() && !HostToDevicePath(config_.folder, options.folder))
        return false;
    // The program state outlives a single run, so a flag left by an earlier run in this process is
    // set again.
    Program().FirstShowPending.store(1);
    ResetSettings(ProgramSettings()); // a run starts from the defaults, as a new process would
    // The window replaces just the loop backend and the display; clock, sound and registry stay
    // this object's own in both modes.
    LoopBackend* backend = &backend_;
    DisplayService* display = service_.get();
    if (config_.window) {
        ::setenv("TOLVO_VIDEO", "sdl", 1);
        std::string error;
        windowBackend_ = CreateLoopBackend("sdl", error);
        if (!windowBackend_)
            return false;
        windowDisplay_ = CreateSystemDisplayService();
        backend = windowBackend_.get();
        display = windowDisplay_.get();
    }
    application_ = std::make_unique<Application>(
        SystemServices { *backend, clock_, registry_, *display, sound_, {}, config_.mediaBus },
        ProgramFiles { config_.stateFolder.empty() ? std::string() : config_.stateFolder + "/settings.ini",
            config_.controlSocket, config_.programFolder });
    if (!application_->InitInstance(options))
        return false;
    application_->Loop().PumpPending(); // the first full draw
    return true;
}

void HeadlessRun::Advance(int64_t ms)
{
    // Sound and loop advance in turn in small slices, so neither runs far ahead of the other: 25
    // ms goes as 10, 10 and 5. The sound moves first, so the pump of the same slice already meets
    // its new position. Zero or a negative time does nothing.
    constexpr int64_t SoundStepMs = 10;
    while (ms > 0) {
        const int64_t step = std::min(ms, SoundStepMs);
        sound_.AdvanceMs(step);
        application_->Loop().AdvanceAndPump(clock_, step);
        ms -= step;
    }
}

void HeadlessRun::Press(int32_t x, int32_t y)
{
    PostMessage(application_->MainWindow(), WM_LBUTTONDOWN, PointerMessage { true, x, y }.Pack());
    application_->Loop().PumpPending();
}

void HeadlessRun::MoveTo(int32_t x, int32_t y)
{
    // The pointer is marked as down, so this is a move of a drag and not a hover.
    PostMessage(application_->MainWindow(), WM_MOUSEMOVE, PointerMessage { true, x, y }.Pack());
    application_->Loop().PumpPending();
}

void HeadlessRun::Release(int32_t x, int32_t y)
{
    PostMessage(application_->MainWindow(), WM_LBUTTONUP, PointerMessage { false, x, y }.Pack());
    application_->Loop().PumpPending();
}

void HeadlessRun::Tap(int32_t x, int32_t y)
{
    Press(x, y);
    // Timers that fall due within the 100 ms run between the press and the release.
    Advance(100);
    Release(x, y);
}

void HeadlessRun::Key(uint32_t key)
{
    // Both messages are queued before the pump, so no virtual time passes between key down and key
    // up.
    PostMessage(application_->MainWindow(), WM_KEYDOWN, KeyMessage { key }.Pack());
    PostMessage(application_->MainWindow(), WM_KEYUP, KeyMessage { key }.Pack());
    application_->Loop().PumpPending();
}

void HeadlessRun::Command(uintptr_t command)
{
    PostMessage(application_->MainWindow(), CommandMessage { command });
    application_->Loop().PumpPending();
}

bool HeadlessRun::ChangePanel(int32_t panelWidth, int32_t panelHeight, int32_t rotation)
{
    // The window takes the size of the turned panel: 240 x 320 at 90 degrees asks for 320 x 240.
    // The turn is the one in config_; the rotation argument is not used on this branch.
    if (config_.window && application_) {
        const bool turned = config_.rotation == 90 || config_.rotation == 270;
        const int32_t width = turned ? panelHeight : panelWidth;
        const int32_t height = turned ? panelWidth : panelHeight;
        windowBackend_->ResizeWindow(width, height);
        // The window system answers in its own time.
        for (int k = 0; k < 300; ++k) {
            application_->Loop().PumpPending();
            if (Program().Metrics.ScreenWidth == width && Program().Metrics.ScreenHeight == height)
                break;
            // Real time, since the window system does not follow the virtual clock; 300 rounds of
            // 10 ms wait about three seconds at most.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        config_.panelWidth = panelWidth;
        config_.panelHeight = panelHeight;
        return Program().Metrics.ScreenWidth == width && Program().Metrics.ScreenHeight == height;
    }
    MemoryFrameConfig frame;
    frame.width = panelWidth;
    frame.height = panelHeight;
    std::shared_ptr<MemoryFrame> next = MemoryFrame::Create(frame);
    // Tested before anything is changed, so a failure leaves the old panel and its sizes in place.
    if (!next || !application_)
        return false;
    frame_ = next;
    config_.panelWidth = panelWidth;
    config_.panelHeight = panelHeight;
    config_.rotation = rotation;
    // Must come before the message is pumped: handling the reset opens the display again, and that
    // opening takes the frame the service holds then. frame_ shares the same memory, so
    // ScreenPixel reads what the program draws.
    service_->Use(std::move(next), AngleCode(rotation));
    PostMessage(application_->MainWindow(), SettingChangeMessage { DisplayResetSetting });
    application_->Loop().PumpPending();
    return true;
}

// Widened before the multiplication, so a large count does not overflow int. Three frames are 3 *
// 67 = 201 ms.
void HeadlessRun::RunFrames(int count) { Advance(int64_t { count } * AnimationPeriodMs); }

int32_t HeadlessRun::ScreenWidth() const
{
    // A quarter turn swaps the sides: a 240 x 320 panel at 90 or 270 degrees is 320 wide to the
    // user.
    return config_.rotation == 90 || config_.rotation == 270 ? config_.panelHeight : config_.panelWidth;
}

int32_t HeadlessRun::ScreenHeight() const
{
    return config_.rotation == 90 || config_.rotation == 270 ? config_.panelWidth : config_.panelHeight;
}

// Screen pixel (sx, sy) is frame pixel (sy, H - 1 - sx) at 90 degrees and
// (W - 1 - sy, sx) at 270.
uint16_t HeadlessRun::ScreenPixel(int32_t x, int32_t y) const
{
    // With a 240 x 320 panel the screen's corner (0, 0) is frame pixel (0, 319) at 90 degrees and
    // (239, 0) at 270.
    switch (config_.rotation) {
    case 90:
        return frame_->RawPixel(y, config_.panelHeight - 1 - x);
    case 270:
        return frame_->RawPixel(config_.panelWidth - 1 - y, x);
    default:
        return frame_->RawPixel(x, y);
    }
}

int HeadlessRun::SaveScreen(const std::string& path) const
{
    if (config_.window) {
        // Without an application or an open display backend there is no picture to save, and the
        // result is 0.
        DisplayBackend* shown = application_ ? application_->Display().Backend() : nullptr;
        return shown != nullptr ? shown->SaveShownPng(path) : 0;
    }
    const int32_t width = ScreenWidth();
    const int32_t height = ScreenHeight();
    // Rows are packed without padding, so the stride handed on is the width: on a 320 wide screen
    // pixel (5, 2) lies at 2 * 320 + 5 = 645.
    std::vector<uint16_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            pixels[static_cast<size_t>(y) * width + x] = ScreenPixel(x, y);
    return SaveRgb16Png(path, pixels.data(), width, height, static_cast<size_t>(width));
}

} // namespace tolvo
