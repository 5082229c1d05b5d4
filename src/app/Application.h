#pragma once
// The program's spine: the start-up sequence, the main window and its window
// procedure, the message loop and the shutdown.
//
// Start-up (InitInstance), in this order; the subsystems still to come add
// their steps where the comments in Application.cpp name them:
//   the title drawing thread (the end when it cannot start);
//   the display mode (TOLVO_SCREEN, TOLVO_ROTATION, full screen on request);
//   the main window "Tolvo", then the control socket for other programs;
//   the settings from the registry;
//   the version banner, the machine's OEM text and (with DebugOn) the mode;
//   the display output (a message box "Zobrel" and the end when it fails);
//   the wait cursor; the display metrics from the output's frame;
//   the start folder (BrowsePath, AlbumPath, ReturnPath);
//   the skin; the language strings; the layout;
//   the phone and power status; the status bar's operator, clock, power
//   and connectivity;
//   the album list of the start folder, whose titles the title thread draws;
//   the arrow cursor;
//   the main player and the tag reader (the end when either fails);
//   the power requests and the telephony lines;
//   the media player service on the session bus;
//   ShowTimer (period 0) for the first full draw.
// A display reset (WM_SETTINGCHANGE 0x3002: the screen turned, a window
// resized or maximised) is followed, never an end: the display output opens
// again for the new frame and the metrics, skin, labels, layout and screens
// are made anew for it while the music plays on (FollowDisplay).
// Shutdown runs once, on WM_CLOSE / WM_DESTROY: the timers stop, the power
// requests are given back, the power thread ends and the lines close, the
// screen fades to black, the display output closes, the players go; then
// the loop ends and the title thread is stopped and joined.
//
// Everything here runs on the main thread.

#include "TolvoVersion.h"
#include "app/DeviceLink.h"
#include "app/Language.h"
#include "app/MprisLink.h"
#include "app/Options.h"
#include "app/Resume.h"
#include "engine/Player.h"
#include "graphics/DisplayOutput.h"
#include "platform/ControlSocket.h"
#include "platform/MessageLoop.h"
#include "platform/Registry.h"
#include "ui/BrowseScreens.h"
#include "ui/Layout.h"
#include "ui/Navigation.h"
#include "ui/NowPlaying.h"
#include "ui/Skin.h"
#include "ui/StatusBar.h"
#include "ui/TitleThread.h"
#include "ui/Touch.h"

#include <functional>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvo {

inline constexpr std::u16string_view VersionBanner = u" tolvo v" TOLVO_VERSION;
inline constexpr std::u16string_view DisplayErrorCaption = u"Zobrel";
inline constexpr uint32_t AnimationTimer = 1029;
// One step of motion (a fade's step, a fling's step, half a unit of the
// credit line), and the period of frames while something moves between
// steps (the display's rate).
inline constexpr uint32_t AnimationPeriodMs = 67;
inline constexpr uint32_t FramePeriodMs = 16;
// Steps taken at once at most when frames came late.
inline constexpr int MaxCatchUpSteps = 8;
// The brightness (of 32) the screen fades in from when it comes to the front.
inline constexpr int32_t FadeInFirstBrightness = 8;
// Frames in a row without a change (one second) after which the drawing
// timer rests until the next message.
inline constexpr int StillFramesBeforeRest = 15;
inline constexpr uint32_t QuitTimer = 1030;
inline constexpr uint32_t ShowTimer = 1032;
inline constexpr uint32_t ShowAgainDelayMs = 80;
inline constexpr uint32_t PositionTimer = 1034;
// Ends the notice on the now-playing screen (a track that cannot play).
inline constexpr uint32_t NoticeTimer = 1041;
// Volume keys step the 0..255 volume by this much.
inline constexpr int32_t VolumeKeyStep = 10;
// The folder beside the program that holds the demo album.
inline constexpr const char* DemoAlbumFolder = "demo";

// Where the program keeps its files; the entry fills it from the XDG folders
// and the program's own folder.
struct ProgramFiles {
    std::string registryPath;
    std::string controlSocketPath;
    // Host folder of the executable: lang.ini and the demo album live there.
    // Empty when unknown (then neither is used).
    std::string programFolder;
};

// The services of the system the program runs on; all stay owned by the
// caller and must outlive the Application.
struct SystemServices {
    LoopBackend& backend;
    Clock& clock;
    Registry& registry;
    DisplayService& display;
    WaveOutDevice& sound;
    // Power, telephony and phone state; none by default.
    DeviceBackends device {};
    // The session bus for the media player service: empty, the user's own;
    // "none" (the default), no service.
    std::string mediaBus = "none";
};

// The display mode the window is made for.
struct DisplayMode {
    int ScreenWidth = DeviceScreenWidth;
    int ScreenHeight = DeviceScreenHeight;
    uint8_t DisplayAngle = 0;
    bool fullScreen = false;
};

// Full screen (a console without a desktop, --fullscreen or
// TOLVO_FULLSCREEN=1) has the size of the display's own mode; a desktop
// window, and a frame with no display to ask (the memory path), have
// TOLVO_SCREEN=WxH or the device's 480 x 640. The display's angle (1 or 4)
// exchanges the sides.
DisplayMode ReadDisplayMode(bool fullScreenRequested, const DisplayService& display);

// The folder given on the command line as BrowsePath: ignored when it is
// MaxPath units or longer (false); otherwise one trailing space and then one
// trailing 'Z' are removed (a launcher's habit).
bool TakeCommandLineFolder(std::u16string_view folder, std::u16string& browsePath);

// AlbumPath = the folder; BrowsePath = ReturnPath = its parent (the root "\"
// for a folder right under it).
void SplitStartFolder(std::u16string& browsePath, std::u16string& albumPath, std::u16string& returnPath);

// True when the device path names an existing folder other than the root
// (the root is no album to start in).
bool IsStartableFolder(std::u16string_view devicePath);

// The system's text for a display output error code ("No such device" when
// no path gives a frame, "Cannot allocate memory" without a back buffer).
std::u16string DisplayErrorText(int32_t displayError);

// The program: its start-up, message loop and shutdown. Every method runs on
// the main thread; other threads reach it only through posted messages.
class Application {
public:
    Application(const SystemServices& services, ProgramFiles files);
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;
    ~Application();

    // The start-up sequence. False when the program cannot run: no window,
    // no display output, or a player that cannot be created.
    bool InitInstance(const Options& options);
    // The message loop until WM_QUIT; returns its exit code.
    int Run();
    // Runs once (later calls return 1 at once): stops the timers, fades the
    // screen to black, closes the display output, destroys the players and
    // stops the control socket. Always 1.
    int Shutdown();
    // Ends the title thread: its pass is abandoned and the thread joined.
    void StopTitleThread();

    // A problem met at start that a user needs to know of (no sound device,
    // no control socket, no single-instance lock): said on stderr at once,
    // and, with DebugOn, written to the log after the banner, which stays
    // its first line.
    void ReportStartProblem(const std::u16string& text);

    // The main window's message handler, called by the loop; returns the
    // message's result, which is 0 for every message it knows and any other.
    intptr_t WindowProcedure(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);

    // Pauses what plays, else resumes or starts it (the play button, the
    // Enter and Space keys, command 101, the end of a call).
    void TogglePlayPause();
    // Clears the drag and ends the program through QuitTimer and WM_CLOSE.
    void RequestQuit();
    void StartAnimationTimer();
    void StartAllTimers();
    void StopAllTimers();

    MessageLoop& Loop() { return loop_; }
    WindowHandle MainWindow() const { return loop_.Window(); }
    const DisplayMode& Mode() const { return mode_; }
    DisplayOutput& Display() { return display_; }
    const LanguageStrings& Language() const { return language_; }
    // Null before the start-up created them and after the shutdown.
    Player* MainPlayer() { return mainPlayer_.get(); }
    Player* TagReader() { return tagReader_.get(); }
    // Null before the start-up made the screens.
    BrowseScreens* Screens() { return screens_.get(); }
    // Null before the start-up made them.
    NowPlayingScreen* NowPlaying() { return nowPlaying_.get(); }
    Navigation* Navigator() { return navigation_.get(); }
    TouchInput* Touch() { return touch_.get(); }
    const Skin& LoadedSkin() const { return skin_; }
    const Layout& ScreenLayout() const { return layout_; }
    StatusBarState& StatusBar() { return status_; }
    TitleThread& Titles() { return titles_; }
    // Power, calls and phone status (the status bar reads them); null before
    // the start-up's status step.
    DeviceIntegration* Device() { return device_.Device(); }
    // Frames composed so far (drawn into the display's back buffer, whether
    // shown or not).
    uint64_t ComposedFrames() const { return composedFrames_; }

private:
    bool CreateMainWindow();
    void StartControlSocket();
    void LoadProgramSettings();
    void LogStartBanner();
    bool OpenDisplayOutput();
    void ComputeDisplayMetrics();
    bool StartTitleThread();
    void SetStartFolder(const Options& options);
    void UseExistingStartFolder(std::u16string& browsePath);
    void LoadSkinImages();
    void LoadLanguageStrings();
    void ComputeScreenLayout();
    void ShowDeviceStatus();
    // True when the clock's text changed.
    bool RefreshStatusClock();
    void CreateScreens();
    void LoadStartAlbum();
    bool CreatePlayers();
    void ResumeLastTrack();
    // After a message: the resume point on disk follows the player.
    void KeepResumePoint(uint32_t message);
    void ConnectMediaControls();
    void ShowFirstFrame();
    void ComposeScreens(); // the current screen into the back buffer, counted
    void RestWhenStill();
    void OnAnimationTick();
    void TakeStep();
    void SetMotionFraction(double fraction);
    bool MovingBetweenSteps() const;
    bool Settling() const;
    void SetFramePeriod(uint32_t periodMs);
    void StartMotion();
    bool Fading() const;
    void NoteMotion(bool moving);
    void WakeAnimation();
    void ComposeOnce();
    bool PlayingTimesShown();
    void CloseDisplayOutput();

    // The now-playing screen, navigation and touch (WindowProc.cpp).
    void CreatePlayingScreens();
    void OnTimer(uint32_t id);
    void OnKeyDown(uint32_t key);
    void OnKeyUp(uint32_t key);
    void OnCommand(uintptr_t command);
    void OnPointer(uint32_t message, const PointerMessage& pointer);
    void OnSetFocus();
    void OnKillFocus();
    void OnDisplayReset();
    void FollowDisplay();
    void StepVolume(int32_t step);
    void StoreSetting(std::u16string_view name, uint32_t value);
    void GoBack();

    LoopBackend& backend_;
    Clock& clock_;
    Registry& registry_;
    WaveOutDevice& sound_;
    ProgramFiles files_;
    MessageLoop loop_;
    ControlServer control_;
    DisplayOutput display_;
    LanguageStrings language_;
    std::unique_ptr<Player> mainPlayer_;
    std::unique_ptr<Player> tagReader_;
    DeviceLink device_;
    MprisLink mpris_;
    ResumeKeeper resume_;
    TitleThread titles_;
    Skin skin_;
    Layout layout_;
    StatusBarState status_;
    struct ShownBattery {
        uint8_t percent = 0;
        uint8_t powerFlag = 0;
        bool operator==(const ShownBattery&) const = default;
    };
    std::optional<ShownBattery> shownBattery_; // what the status bar was last given
    std::u16string shownOperator_;
    bool operatorShown_ = false;
    std::unique_ptr<BrowseScreens> screens_; // before titles_ ends: it waits for the pass
    std::unique_ptr<NowPlayingScreen> nowPlaying_;
    std::unique_ptr<Navigation> navigation_;
    std::unique_ptr<TouchInput> touch_;
    bool keyScroll_ = false; // an up or down key scrolled; its release ends the drag
    bool lcdOffByKey_ = false; // application key 3 switched the display off
    bool keyInputBlocked_ = false; // quitting: the album screen ignores up and down
    DisplayMode mode_;
    std::vector<std::u16string> startProblems_;
    int stillFrames_ = 0;
    uint64_t composedFrames_ = 0;
    bool animationResting_ = false;
    uint32_t framePeriodMs_ = AnimationPeriodMs;
    int64_t nextStepMs_ = 0;
    int64_t stepStartMs_ = 0;
    int32_t fadeBrightness_ = 0; // of the fade-in's next frame; 0 or past 32: none
    int32_t fadeStep_ = 1;
    int32_t motionFrames_ = 0; // composed since motion began
    int64_t motionStartMs_ = 0;
    bool shutDown_ = false;
};

// The process entry for a run of the player: the single-instance rule (a
// second instance brings the first forward and returns 0 without touching
// the log), the log, the loop backend (TOLVO_VIDEO=memory: headless, else
// SDL), the start-up, the loop. Returns the exit code.
int RunPlayer(const Options& options);

} // namespace tolvo
