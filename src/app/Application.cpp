#include "app/Application.h"

#include "app/Resume.h"
#include "app/Settings.h"
#include "app/Signals.h"
#include "device/StorageCard.h"
#include "engine/plugin/PluginSet.h"
#include "graphics/Blit.h"
#include "platform/DataFolder.h"
#include "platform/Display.h"
#include "platform/File.h"
#include "platform/InstanceLock.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/SystemInfo.h"
#include "platform/Types.h"
#include "platform/WaveOut.h"
#include "platform/backends/Backends.h"
#include "platform/sim/WaveOutSim.h"
#include "ui/ProgramState.h"
#include "ui/TimeFormat.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

namespace tolvo {

namespace {

// How long a second instance keeps trying to reach a first one that holds
// the lock but is still starting (it binds its socket right after its window).
constexpr int ShowAttempts = 50;
constexpr auto ShowRetryDelay = std::chrono::milliseconds(100);

bool BringRunningInstanceForward(const std::string& socketPath)
{
    const ControlRecord show[] = { { WM_SHOWWINDOW, 1, 0 } };
    for (int attempt = 0; attempt < ShowAttempts; ++attempt) {
        if (SendControlRecords(socketPath, show))
            return true;
        std::this_thread::sleep_for(ShowRetryDelay);
    }
    return false;
}

// The sound device named by TOLVO_AUDIO. A machine without one still runs
// the player: a simulated device without outputs stands in, so the players
// exist and playing reports the missing device.
std::unique_ptr<WaveOutDevice> CreateSoundDevice(std::vector<std::u16string>& problems)
{
    if (auto device = CreateWaveOutDeviceFromEnvironment())
        return device;
    problems.push_back(u"no sound device: the music stays silent");
    auto none = std::make_unique<SimWaveOutDevice>();
    none->SetDeviceCount(0);
    return none;
}

// The host folder of the demo album beside the program as a device path;
// false when there is no program folder or it lies outside the path root.
bool DemoAlbumPath(const std::string& programFolder, std::u16string& devicePath)
{
    return !programFolder.empty() && HostToDevicePath(programFolder + "/" + DemoAlbumFolder, devicePath);
}

// The low 8 bits of a stored volume, as the players take it.
int32_t VolumeByte(uint32_t stored) { return static_cast<int32_t>(stored & 0xFF); }

std::unique_ptr<LoopBackend> OpenLoopBackend()
{
    std::string error;
    auto backend = CreateLoopBackend(Env("TOLVO_VIDEO"), error);
    if (!backend)
        std::fprintf(stderr, "tolvo: cannot start the video system: %s\n", error.c_str());
    return backend;
}

} // namespace

DisplayMode ReadDisplayMode(bool fullScreenRequested, const DisplayService& display)
{
    DisplayMode mode;
    mode.fullScreen = fullScreenRequested || Env("TOLVO_FULLSCREEN") == "1" || !HasDesktop();
    int32_t width = 0;
    int32_t height = 0;
    if (mode.fullScreen && display.ModeSize(width, height)) {
        mode.ScreenWidth = width;
        mode.ScreenHeight = height;
    } else if (ParseScreenSize(Env("TOLVO_SCREEN"), width, height)) {
        mode.ScreenWidth = width;
        mode.ScreenHeight = height;
    } else {
        mode.ScreenWidth = DeviceScreenWidth;
        mode.ScreenHeight = DeviceScreenHeight;
    }
    mode.DisplayAngle = display.Angle();
    if (mode.DisplayAngle == Angle90 || mode.DisplayAngle == Angle270)
        std::swap(mode.ScreenWidth, mode.ScreenHeight);
    return mode;
}

bool TakeCommandLineFolder(std::u16string_view folder, std::u16string& browsePath)
{
    if (folder.size() >= static_cast<size_t>(MaxPath))
        return false;
    browsePath.assign(folder);
    if (!browsePath.empty() && browsePath.back() == u' ')
        browsePath.pop_back();
    if (!browsePath.empty() && browsePath.back() == u'Z')
        browsePath.pop_back();
    return true;
}

void SplitStartFolder(std::u16string& browsePath, std::u16string& albumPath, std::u16string& returnPath)
{
    if (browsePath.empty() || browsePath[0] != u'\\') {
        browsePath.insert(browsePath.begin(), u'\\');
        if (browsePath.size() > static_cast<size_t>(MaxPath - 1))
            browsePath.resize(MaxPath - 1);
    }
    AssignPath(albumPath, browsePath);
    const size_t slash = browsePath.rfind(u'\\');
    browsePath.resize(slash == 0 ? 1 : slash);
    AssignPath(returnPath, browsePath);
}

bool IsStartableFolder(std::u16string_view devicePath)
{
    std::string host;
    if (devicePath.size() < 2 || !DeviceToHostPath(devicePath, host))
        return false;
    std::error_code error;
    return std::filesystem::is_directory(host, error);
}

std::u16string DisplayErrorText(int32_t displayError)
{
    return ErrorText(displayError == DisplayErrorNoMemory ? ENOMEM : ENODEV);
}

Application::Application(const SystemServices& services, ProgramFiles files)
    : backend_(services.backend)
    , clock_(services.clock)
    , registry_(services.registry)
    , sound_(services.sound)
    , files_(std::move(files))
    , loop_(services.backend, services.clock)
    , display_(services.display)
    , device_(loop_, services.registry, services.device, [this] { return mainPlayer_.get(); })
    , mpris_(loop_, services.registry, services.mediaBus, [this] { return mainPlayer_.get(); })
    , resume_(services.registry)
    , titles_(Program().QuitRequested)
{
}

Application::~Application()
{
    Shutdown();
    StopTitleThread();
}

bool Application::InitInstance(const Options& options)
{
    if (!StartTitleThread())
        return false;
    mode_ = ReadDisplayMode(options.fullScreen, display_.Service());
    DisplayMetrics& metrics = Program().Metrics;
    metrics.ScreenWidth = mode_.ScreenWidth;
    metrics.ScreenHeight = mode_.ScreenHeight;
    metrics.DisplayAngle = mode_.DisplayAngle;
    if (!CreateMainWindow())
        return false;
    StartControlSocket();
    LoadProgramSettings(); // DebugOn is known from here on
    LogStartBanner();
    if (!OpenDisplayOutput())
        return false;
    backend_.SetCursor(CursorKind::Wait);
    ComputeDisplayMetrics();
    SetStartFolder(options);
    LoadSkinImages();
    LoadLanguageStrings();
    ComputeScreenLayout();
    device_.StartStatus(language_);
    ShowDeviceStatus();
    RefreshStatusClock();
    if (ProgramSettings().DebugOn)
        Log(u"<%s>", Program().BrowsePath);
    CreateScreens();
    LoadStartAlbum();
    backend_.SetCursor(CursorKind::Arrow);
    if (!CreatePlayers())
        return false;
    CreatePlayingScreens();
    device_.StartRequests();
    ResumeLastTrack();
    ConnectMediaControls();
    mpris_.Start();
    loop_.SetTimer(MainWindow(), ShowTimer, 0); // the first full draw follows at once
    return true;
}

// The track open when the program last ended opens again, paused where it
// stood, when it belongs to the album shown and has not changed since.
void Application::ResumeLastTrack()
{
    ResumePoint point;
    if (!navigation_ || !LoadResumePoint(registry_, point))
        return;
    const PathList& album = screens_->library.AlbumList;
    const auto found = std::find(album.begin(), album.end(), point.track);
    if (found != album.end())
        navigation_->ResumeFromAlbum(static_cast<int32_t>(found - album.begin()), point.positionMs);
}

void Application::KeepResumePoint(uint32_t message)
{
    if (!mainPlayer_ || shutDown_ || message == WM_PLAYER_LEVELS)
        return;
    Player& player = *mainPlayer_;
    if (player.GetKind() == SourceKind::Stream) { // a station resumes as its playlist, from its live point
        resume_.Observe(navigation_ ? navigation_->Current() : std::u16string(), player.GetState(), clock_.NowMs(),
            [] { return 0; });
        return;
    }
    resume_.Observe(player.GetPath(), player.GetState(), clock_.NowMs(), [&player] { return player.GetPosition(); });
}

// The desktop's media controls act as the program's own buttons and keys.
void Application::ConnectMediaControls()
{
    MprisNavigation navigation;
    navigation.togglePlayPause = [this] { TogglePlayPause(); };
    navigation.next = [this] { navigation_->Next(); };
    navigation.previous = [this] { navigation_->PreviousTrack(); };
    navigation.canNavigate = [this] { return navigation_ && navigation_->HasPlaylist(); };
    navigation.canPlay = [this] { return navigation_ && navigation_->CanPlay(); };
    navigation.quit = [this] { RequestQuit(); };
    navigation.setShuffle = [this](bool on) { navigation_->SetShuffle(on); };
    navigation.setRepeat = [this](bool on) { navigation_->SetRepeat(on); };
    navigation.coverShown = [this] { return nowPlaying_ && nowPlaying_->Cover().found; };
    mpris_.SetNavigation(std::move(navigation));
}

bool Application::CreateMainWindow()
{
    WindowOptions options;
    options.title = std::u16string(ProgramName);
    // A desktop window shows the picture upright: the screen's size. Full
    // screen, the panel turns the picture itself: the mode's own size.
    const bool turned = mode_.DisplayAngle == Angle90 || mode_.DisplayAngle == Angle270;
    const bool panelSize = mode_.fullScreen && turned;
    options.width = panelSize ? mode_.ScreenHeight : mode_.ScreenWidth;
    options.height = panelSize ? mode_.ScreenWidth : mode_.ScreenHeight;
    options.fullScreen = mode_.fullScreen;
    const WindowHandle window
        = loop_.CreateWindow(options, [this](WindowHandle w, uint32_t m, uintptr_t wp, intptr_t lp) {
              const intptr_t result = WindowProcedure(w, m, wp, lp);
              mpris_.AfterMessage(m); // the media player service shows what the message changed
              KeepResumePoint(m);
              device_.AfterMessage(); // the keep-awake request follows the music
              return result;
          });
    Program().MainWindow = window;
    return window != NoWindow;
}

// Without a path (another instance may hold the lock) there is nothing to
// start, and the missing lock has been reported.
void Application::StartControlSocket()
{
    if (files_.controlSocketPath.empty() || control_.Start(files_.controlSocketPath, MainWindow()))
        return;
    // The cause comes before the path: a long path must not push it out of
    // the log's line.
    ReportStartProblem(u"control socket unavailable (" + FromUtf8(control_.Failure()) + u"): "
        + FromUtf8(files_.controlSocketPath) + u"; other programs and tolvo --send cannot reach the player");
}

void Application::ReportStartProblem(const std::u16string& text)
{
    std::fprintf(stderr, "tolvo: %s\n", ToUtf8(text).c_str());
    startProblems_.push_back(text);
}

void Application::LoadProgramSettings()
{
    if (!files_.registryPath.empty())
        OpenSettingsFile(registry_, files_.registryPath);
    InstallSystemProviders(registry_);
    LoadSettings(registry_, ProgramSettings(), Program().BrowsePath);
}

// The banner is the log's first line; the problems met before it follow as
// diagnostic lines (they went to stderr already).
void Application::LogStartBanner()
{
    Log(u"%s", VersionBanner);
    Log(u"%s", FromUtf8(OemText()));
    if (!ProgramSettings().DebugOn)
        return;
    for (const std::u16string& problem : startProblems_)
        Log(u"%s", problem);
    Log(u"sysWidth=%d sysHeight=%d A=%d", mode_.ScreenWidth, mode_.ScreenHeight, mode_.DisplayAngle);
}

bool Application::OpenDisplayOutput()
{
    if (display_.Open(DisplayPathSdl, backend_.SystemWindowId()))
        return true;
    const std::u16string text = DisplayErrorText(display_.ErrorCode());
    Log(u"%s", text);
    backend_.ShowMessageBox(std::u16string(DisplayErrorCaption), text);
    return false;
}

// The screen is the output's frame as the user holds it; the scale is the
// screen's own unless TOLVO_SCALE sets one.
void Application::ComputeDisplayMetrics()
{
    DisplayMetrics& metrics = Program().Metrics;
    const bool turned = metrics.DisplayAngle == Angle90 || metrics.DisplayAngle == Angle270;
    metrics.ScreenWidth = turned ? display_.FrameHeight() : display_.FrameWidth();
    metrics.ScreenHeight = turned ? display_.FrameWidth() : display_.FrameHeight();
    FillDisplayMetrics(metrics, display_.FrameWidth(), display_.FrameHeight(), ParsePixelScale(Env("TOLVO_SCALE")));
    if (ProgramSettings().DebugOn)
        Log(u"gxWidth=%d gxHeight=%d", display_.FrameWidth(), display_.FrameHeight());
}

bool Application::StartTitleThread()
{
    if (titles_.Start())
        return true;
    if (ProgramSettings().DebugOn)
        Log(u"Error: StartMusicFileEvent");
    return false;
}

void Application::StopTitleThread()
{
    Program().QuitRequested.store(1, std::memory_order_relaxed);
    titles_.Stop();
}

void Application::SetStartFolder(const Options& options)
{
    ProgramState& program = Program();
    const bool fromCommandLine = !options.folder.empty() && TakeCommandLineFolder(options.folder, program.BrowsePath);
    if (!options.folder.empty() && !fromCommandLine && ProgramSettings().DebugOn)
        Log(u"command line too long: %s", options.folder.substr(0, MaxPath - 1));
    if (!fromCommandLine)
        UseExistingStartFolder(program.BrowsePath);
    if (ProgramSettings().DebugOn)
        Log(u"<%s>", program.BrowsePath);
    SplitStartFolder(program.BrowsePath, program.AlbumPath, program.ReturnPath);
}

// Without a folder on the command line the first existing one of: the folder
// the settings gave (the last folder or the music folder), the music folder,
// the demo album beside the program. When none exists the settings' choice
// stands.
void Application::UseExistingStartFolder(std::u16string& browsePath)
{
    if (IsStartableFolder(browsePath))
        return;
    std::u16string candidate;
    FindMusicFolder(registry_, candidate);
    if (IsStartableFolder(candidate)) {
        AssignPath(browsePath, candidate);
        return;
    }
    if (DemoAlbumPath(files_.programFolder, candidate) && IsStartableFolder(candidate))
        AssignPath(browsePath, candidate);
}

void Application::LoadSkinImages()
{
    const bool debug = ProgramSettings().DebugOn != 0;
    LoadSkin(skin_, &display_, Program().Metrics,
        files_.programFolder.empty() ? std::string() : SkinFolder(files_.programFolder), debug);
    // The signal strength and the companion's notice follow here with the
    // phone status.
}

void Application::LoadLanguageStrings()
{
    const DisplayMetrics& metrics = Program().Metrics;
    LanguageMetrics sizes;
    sizes.smallTextHeight = metrics.SmallTextHeight;
    sizes.largeTextHeight = metrics.LargeTextHeight;
    sizes.logicalWidth = metrics.LogicalWidth;
    sizes.pixelScale = metrics.PixelScale;
    sizes.buttonWidth = skin_.buttonWidth;
    sizes.buttonHeight = skin_.buttonHeight;
    LoadLanguage(language_, &display_, sizes, files_.programFolder);
}

void Application::ComputeScreenLayout()
{
    LayoutSources sources = SkinLayoutSources(skin_);
    const auto size = [](const Surface& s) { return ImageSize { s.Width(), s.Height() }; };
    sources.nowPlayingLabel = size(language_.nowPlayingLabel);
    sources.quitLabel = size(language_.quitLabel);
    sources.okLabel = size(language_.okLabel);
    sources.cancelLabel = size(language_.cancelLabel);
    ComputeLayout(layout_, Program().Metrics, sources);
}

// The status bar shows what the device integration holds: the operator
// slot and the signal, the battery and the icons. Run after the start-up's
// status step and after every message the device integration took, so a
// value it learns reaches the next frame.
void Application::ShowDeviceStatus()
{
    DeviceIntegration* device = device_.Device();
    if (!device)
        return;
    const PhoneStatus& phone = device->Phone();
    if (!operatorShown_ || phone.OperatorText() != shownOperator_ || phone.OperatorTextX() != status_.operatorX) {
        shownOperator_ = phone.OperatorText();
        operatorShown_ = true;
        RenderOperatorText(status_, &display_, Program().Metrics, shownOperator_, phone.OperatorTextX());
    }
    status_.signalLevel = phone.SignalLevel();
    status_.icons = phone.StatusIcons();
    const PowerManager& power = device->Power();
    status_.batteryShown = power.BatteryPresent();
    const ShownBattery battery { power.BatteryPercent(),
        static_cast<uint8_t>(power.PowerSource() == OnBattery ? 0 : 1) };
    if (battery != shownBattery_) { // a new level restarts the charging pulse, a repeated one does not
        shownBattery_ = battery;
        SetBattery(status_, battery.percent, battery.powerFlag);
    }
}

bool Application::RefreshStatusClock()
{
    return RefreshClock(status_, &display_, Program().Metrics, ProgramSettings().TimeFormat, CurrentLocalTime());
}

void Application::CreateScreens()
{
    BrowseLabels labels;
    labels.ok = &language_.okLabel;
    labels.cancel = &language_.cancelLabel;
    labels.quitTitle = &language_.quitTitle;
    labels.questionMark = &language_.questionMark;
    labels.quitLabel = &language_.quitLabel;
    labels.noMusic = &language_.noMusicLabel;
    labels.nowPlaying = &language_.nowPlayingLabel;
    labels.placesTitle = language_.placesText.data();
    BrowseHooks hooks;
    hooks.now = [this] { return clock_.NowMs(); };
    hooks.motionStarted = [this] { StartMotion(); };
    hooks.waitCursor = [this](bool busy) { backend_.SetCursor(busy ? CursorKind::Wait : CursorKind::Arrow); };
    hooks.nowPlayingPanel = [this](int32_t x) {
        if (nowPlaying_)
            nowPlaying_->DrawPanel(x);
    };
    screens_ = std::make_unique<BrowseScreens>(
        BrowseScreens::Context { display_, Program(), skin_, layout_, status_, titles_, labels, std::move(hooks) });
    screens_->library.debug = ProgramSettings().DebugOn != 0;
    titles_.SetDebugLines(screens_->library.debug);
}

// The start folder is the album shown first; its rows are drawn by the
// title thread.
void Application::LoadStartAlbum()
{
    screens_->state = ScreenState::Album;
    screens_->LoadAlbumList();
    screens_->WakeTitles();
}

bool Application::CreatePlayers()
{
    // The decoder plug-ins, which both players share, are loaded now; with
    // DebugOn every load is logged.
    SetPluginLoadLogging(ProgramSettings().DebugOn != 0);
    ProgramPlugins();
    mainPlayer_ = Player::Create(sound_);
    if (!mainPlayer_)
        return false;
    mainPlayer_->SetVolume(VolumeByte(ProgramSettings().MusicVolume));
    mainPlayer_->SetGapless(ProgramSettings().Gapless != 0);
    mainPlayer_->SetReplayGainMode(EffectiveReplayGainMode(ProgramSettings()));
    tagReader_ = Player::Create(sound_);
    if (!tagReader_)
        return false;
    tagReader_->SetVolume(0);
    tagReader_->SetGapless(ProgramSettings().Gapless != 0);
    return true;
}

// The first full draw: the frame composed and faded in from black, then the
// drawing timer runs.
void Application::ShowFirstFrame()
{
    loop_.KillTimer(MainWindow(), ShowTimer);
    Program().FirstShowPending.store(0, std::memory_order_relaxed);
    // The screen fades in from dark over the next frames: brightness 8/32
    // up to 32/32 by 3 x PixelScale a frame.
    fadeStep_ = std::max(1, 3 * static_cast<int32_t>(Program().Metrics.PixelScale));
    fadeBrightness_ = FadeInFirstBrightness;
    ComposeScreens();
    TakeStep(); // the full draw is the first frame of the cycle
    stepStartMs_ = clock_.NowMs();
    nextStepMs_ = stepStartMs_ + AnimationPeriodMs;
    StartAllTimers();
    StartMotion();
    device_.StartTimers();
}

void Application::ComposeScreens()
{
    if (!screens_)
        return;
    if (Fading()) { // one frame of the fade-in, dimmed before it is shown
        if (display_.BeginDraw()) {
            screens_->ComposeScreen();
            DimFrame(&display_, static_cast<uint32_t>(fadeBrightness_));
            display_.EndDraw();
            display_.Present();
        }
        fadeBrightness_ += fadeStep_;
    } else {
        screens_->ComposeFrame();
    }
    ++composedFrames_;
}

bool Application::Fading() const
{
    return fadeBrightness_ > 0 && fadeBrightness_ < static_cast<int32_t>(Opaque) + fadeStep_;
}

// One tick of the drawing timer. Motion advances in steps of
// AnimationPeriodMs (fades, flings, the credit line); a frame that falls on
// a step shows the state the steps have reached and then takes the step,
// frames in between (every FramePeriodMs while something moves) draw the
// list and the credit line part of the way to where the step put them.
// Steps that fell due while no frame was composed are taken at once.
void Application::OnAnimationTick()
{
    const int64_t now = clock_.NowMs();
    if (now - nextStepMs_ > 2 * int64_t { AnimationPeriodMs } || nextStepMs_ - now > AnimationPeriodMs)
        nextStepMs_ = now; // after a rest: the steps start again from now
    if (now >= nextStepMs_) {
        for (int k = 0; k < MaxCatchUpSteps && now - nextStepMs_ >= AnimationPeriodMs; ++k) {
            TakeStep();
            nextStepMs_ += AnimationPeriodMs;
        }
        SetMotionFraction(1);
        ComposeScreens();
        TakeStep();
        stepStartMs_ = nextStepMs_;
        nextStepMs_ += AnimationPeriodMs;
    } else {
        SetMotionFraction(std::clamp(double(now - stepStartMs_) / AnimationPeriodMs, 0.0, 1.0));
        ComposeScreens();
    }
    RestWhenStill();
}

void Application::TakeStep()
{
    if (!screens_)
        return;
    const int32_t browseBefore = screens_->library.ScrollOffset;
    const int32_t listBefore = nowPlaying_ ? nowPlaying_->trackListOffset : 0;
    if (touch_)
        touch_->OnFrameTick();
    screens_->Step(browseBefore);
    if (nowPlaying_)
        nowPlaying_->Step(listBefore);
}

void Application::SetMotionFraction(double fraction)
{
    if (screens_)
        screens_->SetMotionFraction(fraction);
    if (nowPlaying_)
        nowPlaying_->SetMotionFraction(fraction);
}

// Whether frames between steps differ (the timer then runs at the display's
// rate), and whether the coming steps still change the picture.
bool Application::MovingBetweenSteps() const
{
    if (Fading())
        return true;
    return (screens_ && screens_->MovingBetweenSteps()) || (nowPlaying_ && nowPlaying_->MovingBetweenSteps());
}

bool Application::Settling() const
{
    const bool fling = touch_ && touch_->CurrentFling().distance != 0;
    return fling || titles_.Busy() || (screens_ && screens_->Settling()) || (nowPlaying_ && nowPlaying_->Settling());
}

// A screen that has not changed for a while (or is in the background) needs
// no drawing timer: it stops, so an idle player does not wake at all, and the
// next message of any kind starts it again. Everything that changes the
// picture arrives as a message (input, the players' and other programs'
// notifications, the other timers) or is still settling (the album titles,
// which the title thread draws without one, a fade, a fling, the credit line
// on its way), which keeps the timer running. It runs at the display's rate
// only while frames between steps differ.
void Application::RestWhenStill()
{
    const bool shown = !display_.Suspended();
    const bool moving = shown && MovingBetweenSteps();
    const bool changed = shown && (moving || Settling() || display_.LastPresentChanged());
    stillFrames_ = changed ? 0 : stillFrames_ + 1;
    NoteMotion(moving);
    if (stillFrames_ >= StillFramesBeforeRest) {
        loop_.KillTimer(MainWindow(), AnimationTimer);
        animationResting_ = true;
        return;
    }
    SetFramePeriod(moving ? FramePeriodMs : AnimationPeriodMs);
}

// With DebugOn, each run of motion at the display's rate is logged with
// its frames and its length ("motion 61 frames in 1005 ms").
void Application::NoteMotion(bool moving)
{
    if (moving) {
        if (motionFrames_++ == 0)
            motionStartMs_ = clock_.NowMs();
        return;
    }
    if (motionFrames_ > 1 && ProgramSettings().DebugOn)
        Log(u"motion %d frames in %d ms", motionFrames_, static_cast<int32_t>(clock_.NowMs() - motionStartMs_));
    motionFrames_ = 0;
}

void Application::SetFramePeriod(uint32_t periodMs)
{
    if (periodMs == framePeriodMs_)
        return;
    framePeriodMs_ = periodMs;
    loop_.SetTimer(MainWindow(), AnimationTimer, periodMs);
}

// A transition began: frames at the display's rate from now on.
void Application::StartMotion()
{
    if (shutDown_ || display_.Suspended())
        return;
    animationResting_ = false;
    stillFrames_ = 0;
    framePeriodMs_ = FramePeriodMs;
    loop_.SetTimer(MainWindow(), AnimationTimer, FramePeriodMs);
}

void Application::WakeAnimation()
{
    if (!animationResting_ || shutDown_)
        return;
    animationResting_ = false;
    stillFrames_ = 0;
    StartAnimationTimer();
}

void Application::StartAllTimers()
{
    StartAnimationTimer();
    loop_.SetTimer(MainWindow(), ClockTimer, ClockPeriodMs);
}

void Application::StopAllTimers()
{
    loop_.KillTimer(MainWindow(), AnimationTimer);
    loop_.KillTimer(MainWindow(), ClockTimer);
    loop_.KillTimer(MainWindow(), ShowTimer);
    device_.StopTimers();
}

// A turn or a new size of the screen: the display output opens again for the
// new frame; the metrics (both axes), the skin, the labels and the layout are
// made for it; the lists and the now-playing screen are drawn anew where they
// stood, and the next frame shows them. The players, the lists' contents and
// the settings are untouched, so the music plays on. Without a usable frame
// the program keeps running and tries again at the next reset.
void Application::FollowDisplay()
{
    DisplayMetrics& metrics = Program().Metrics;
    const DisplayMetrics before = metrics;
    const uint8_t angle = display_.QueryAngle();
    if (display_.IsOpen() && angle == before.DisplayAngle && !display_.FrameSizeChanged())
        return;
    // Nothing may render against the output while it opens again.
    titles_.WaitForPassEnd();
    const bool suspended = display_.Suspended();
    if (!display_.Open(DisplayPathSdl, backend_.SystemWindowId())) {
        Log(u"%s", DisplayErrorText(display_.ErrorCode()));
        return;
    }
    if (suspended)
        display_.Suspend();
    metrics.DisplayAngle = angle;
    ComputeDisplayMetrics();
    mode_.ScreenWidth = metrics.ScreenWidth;
    mode_.ScreenHeight = metrics.ScreenHeight;
    mode_.DisplayAngle = angle;
    if (ProgramSettings().DebugOn)
        Log(u"sysWidth=%d sysHeight=%d A=%d", metrics.ScreenWidth, metrics.ScreenHeight, angle);
    LoadSkinImages();
    if (metrics.PixelScale != before.PixelScale)
        LoadLanguageStrings();
    ComputeScreenLayout();
    status_.clockText.Reset(true); // the status bar's texts at the new size
    operatorShown_ = false;
    ShowDeviceStatus();
    RefreshStatusClock();
    if (touch_) {
        touch_->StopMotion();
        touch_->ClearDrag();
    }
    if (screens_)
        screens_->FollowDisplay();
    if (nowPlaying_)
        nowPlaying_->FollowDisplay();
    WakeAnimation();
    if (!Program().FirstShowPending.load(std::memory_order_relaxed) && !display_.Suspended())
        ComposeScreens();
}

void Application::CloseDisplayOutput()
{
    if (!display_.IsOpen())
        return;
    FadeOut(&display_, Program().Metrics.HighResolution ? 3 : 1);
    display_.Close();
}

int Application::Run() { return loop_.Run(); }

int Application::Shutdown()
{
    if (shutDown_)
        return 1;
    shutDown_ = true;
    StopAllTimers();
    // No title pass may render against the display output once it closes.
    titles_.WaitForPassEnd();
    titles_.SetRows({});
    device_.Shutdown();
    mpris_.Shutdown(); // it reads the main player until here
    if (mainPlayer_)
        StoreResumePoint(registry_, mainPlayer_->GetPath(), mainPlayer_->GetPosition());
    CloseDisplayOutput();
    touch_.reset();
    navigation_.reset();
    tagReader_.reset();
    mainPlayer_.reset();
    control_.Stop();
    return 1;
}

int RunPlayer(const Options& options)
{
    BlockQuitSignals();
    if (const std::string_view root = Env("TOLVO_ROOT"); !root.empty())
        SetPathRoot(std::string(root));

    // One player per user. A second one brings the first forward and
    // leaves, before it opens (and could truncate) the log.
    InstanceLock instance;
    if (!instance.Acquire(InstanceLockPath()) && instance.HeldElsewhere()) {
        if (BringRunningInstanceForward(ControlSocketPath())) {
            std::fputs("tolvo: a player is already running; brought it forward\n", stderr);
            return 0;
        }
        std::fputs("tolvo: a player is already running but does not answer on its control socket\n", stderr);
        return 1;
    }

    LogSession log(DefaultLogPath());
    std::unique_ptr<LoopBackend> backend = OpenLoopBackend();
    if (!backend)
        return 1;
    std::unique_ptr<DisplayService> display = CreateSystemDisplayService();
    std::vector<std::u16string> problems;
    for (const std::string& line : InvalidBackendSettings())
        problems.push_back(FromUtf8(line));
    if (const std::string_view scale = Env("TOLVO_SCALE"); !scale.empty() && ParsePixelScale(scale) == 0)
        problems.push_back(
            u"TOLVO_SCALE=" + FromUtf8(std::string(scale)) + u" is not 1 to 8; using the screen's own scale");
    if (!instance.Held())
        problems.push_back(
            u"single-instance lock unavailable: " + FromUtf8(InstanceLockPath()) + u" (a second player may start)");
    std::unique_ptr<WaveOutDevice> sound = CreateSoundDevice(problems);
    std::unique_ptr<DeviceServices> device = DeviceServices::FromEnvironment();
    const std::string mediaBus = Env("TOLVO_MPRIS") == "none" ? "none" : ""; // TOLVO_MPRIS=none: no service
    Application application(
        SystemServices { *backend, SystemClock(), SystemRegistry(), *display, *sound, device->Backends(), mediaBus },
        ProgramFiles { DefaultRegistryPath(), instance.Held() ? ControlSocketPath() : std::string(),
            ProgramDataFolder(ProgramFolder()) });
    for (const std::u16string& problem : problems)
        application.ReportStartProblem(problem);
    int exitCode = 1;
    if (application.InitInstance(options)) {
        QuitSignalWatcher signals;
        if (!signals.Start(application.MainWindow())) {
            application.ReportStartProblem(u"quit signals cannot be watched (" + FromUtf8(signals.Failure())
                + u"): SIGINT, SIGTERM and SIGHUP end the player at once, without its shutdown");
            RestoreQuitSignals();
        }
        exitCode = application.Run();
    }
    // A device open still waiting for a sound server that does not answer
    // gives up now: the players' ends wait for their opens.
    sound->EndWaits();
    application.Shutdown();
    application.StopTitleThread();
    SystemRegistry().Flush();
    return exitCode;
}

} // namespace tolvo
