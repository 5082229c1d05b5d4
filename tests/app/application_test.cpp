#include "app/Application.h"
#include "app/Settings.h"
#include "device/PowerSim.h"
#include "device/TelephonySim.h"
#include "graphics/Text.h"
#include "platform/Keys.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Types.h"
#include "platform/sim/DisplayMemory.h"
#include "platform/sim/HeadlessBackend.h"
#include "platform/sim/WaveOutSim.h"
#include "ui/ProgramState.h"

#include "../support/TestFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace tolvo;
using test::ReadUtf16;
using test::ScopedEnvironment;
using test::TempFolder;

namespace {

std::string LogText(const std::string& path) { return ToUtf8(ReadUtf16(path)); }

std::u16string DevicePath(const std::filesystem::path& host)
{
    std::u16string device;
    EXPECT_TRUE(HostToDevicePath(host.string(), device)) << host;
    return device;
}

// The display for the tests: the memory path shows `frame` (none: no path
// opens); the paths asked for are recorded.
class MemoryDisplayService final : public DisplayService {
public:
    explicit MemoryDisplayService(std::shared_ptr<MemoryFrame> frame)
        : frame_(std::move(frame))
    {
    }
    std::unique_ptr<DisplayBackend> OpenPath(int path, uint32_t) override
    {
        tried.push_back(path);
        return path == DisplayPathMemory && frame_ ? CreateMemoryDisplay(frame_) : nullptr;
    }
    std::string OemText() const override { return {}; }
    uint8_t Angle() const override { return angle; }

    std::vector<int> tried;
    uint8_t angle = Angle0;

private:
    std::shared_ptr<MemoryFrame> frame_;
};

std::shared_ptr<MemoryFrame> Frame(int32_t width, int32_t height)
{
    MemoryFrameConfig config;
    config.width = width;
    config.height = height;
    return MemoryFrame::Create(config);
}

class ApplicationTest : public ::testing::Test {
protected:
    ApplicationTest()
    {
        std::filesystem::create_directories(music_);
        environment_.Set("XDG_MUSIC_DIR", music_.string());
        environment_.Set("TOLVO_SCREEN", "240x320");
        environment_.Unset("TOLVO_ROTATION");
        files_.registryPath = (dir_ / "settings.ini").string();
        files_.controlSocketPath = (run_ / "ctl").string();
        files_.programFolder = (dir_ / "bin").string();
        logPath_ = (dir_ / "tolvo.log").string();
        Program().FirstShowPending.store(1);
    }
    ~ApplicationTest() override { CloseLog(); }

    SystemServices Services() { return { backend_, clock_, registry_, display_, sound_ }; }
    // Runs the drawing timer until the screen has stopped changing and the
    // timer rests (the first frames still fade the status bar's band in, the
    // credit line drifts for 20 seconds).
    void SettleScreen(Application& app)
    {
        for (int tick = 0; tick < 2000 && app.Loop().TimerRunning(app.MainWindow(), AnimationTimer); ++tick)
            app.Loop().AdvanceAndPump(clock_, AnimationPeriodMs);
        ASSERT_FALSE(app.Loop().TimerRunning(app.MainWindow(), AnimationTimer));
    }
    void WriteSettings(const std::string& lines)
    {
        std::ofstream(files_.registryPath) << "[Software\\Drelm\\Tolvo]\n" << lines;
    }

    TempFolder dir_ { "application_test" };
    test::SocketFolder run_ { "application_run" };
    std::filesystem::path music_ = dir_ / "music";
    ScopedEnvironment environment_;
    ProgramFiles files_;
    std::string logPath_;
    VirtualClock clock_;
    HeadlessBackend backend_;
    Registry registry_;
    std::shared_ptr<MemoryFrame> frame_ = Frame(240, 320);
    MemoryDisplayService display_ { frame_ };
    SimWaveOutDevice sound_;
};

TEST_F(ApplicationTest, StartsWithWindowSettingsBannerAndFirstDraw)
{
    ASSERT_TRUE(OpenLog(logPath_));
    Application app(Services(), files_);
    ASSERT_TRUE(app.InitInstance(Options {}));
    EXPECT_TRUE(backend_.HasWindow());
    EXPECT_EQ(backend_.Options().title, u"Tolvo");
    EXPECT_EQ(backend_.Options().width, 240);
    EXPECT_EQ(backend_.Options().height, 320);
    EXPECT_EQ(Program().MainWindow, app.MainWindow());
    EXPECT_EQ(Program().AlbumPath, DevicePath(music_));
    EXPECT_EQ(Program().BrowsePath, DevicePath(dir_.Path()));
    EXPECT_TRUE(std::filesystem::exists(files_.registryPath)); // first-run defaults written

    app.Loop().PumpPending(); // ShowTimer has period 0: it runs at the next pass
    EXPECT_EQ(Program().FirstShowPending.load(), 0u);
    EXPECT_FALSE(app.Loop().TimerRunning(app.MainWindow(), ShowTimer));

    app.Shutdown();
    CloseLog();
    const std::string log = LogText(logPath_);
    EXPECT_NE(log.find(" \t tolvo v0.12\r\n"), std::string::npos);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log; // banner, OEM text, quit
}

// A control socket that cannot be made is said on stderr; the log keeps
// the banner first and, without DebugOn, only its three lines.
TEST_F(ApplicationTest, AStartProblemGoesToStderrAndAfterTheBanner)
{
    std::ofstream(run_ / "not-a-folder") << "x";
    files_.controlSocketPath = (run_ / "not-a-folder" / "ctl").string();
    for (bool debug : { false, true }) {
        WriteSettings(debug ? "DebugOn=dword:1\n" : "DebugOn=dword:0\n");
        ASSERT_TRUE(OpenLog(logPath_));
        testing::internal::CaptureStderr();
        {
            Registry registry;
            HeadlessBackend backend;
            Application app(SystemServices { backend, clock_, registry, display_, sound_ }, files_);
            ASSERT_TRUE(app.InitInstance(Options {}));
        }
        const std::string errors = testing::internal::GetCapturedStderr();
        CloseLog();
        EXPECT_NE(errors.find("tolvo: control socket unavailable (folder not private): " + files_.controlSocketPath),
            std::string::npos)
            << errors;
        const std::string log = LogText(logPath_);
        const size_t problem = log.find("control socket unavailable");
        const std::string firstLine = log.substr(0, log.find("\r\n"));
        EXPECT_TRUE(firstLine.ends_with(" \t tolvo v0.12")) << log;
        if (debug) {
            EXPECT_NE(problem, std::string::npos) << log;
            EXPECT_GT(problem, log.find("tolvo v0.12")) << log;
        } else {
            EXPECT_EQ(problem, std::string::npos) << log;
            EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;
        }
    }
}

TEST_F(ApplicationTest, DisplayOutputShowsTheProgramsOwnFrameAndFadesOutAtShutdown)
{
    frame_->FillBytes(0xAB); // what the screen held before the program
    Application app(Services(), files_);
    ASSERT_TRUE(app.InitInstance(Options {}));
    EXPECT_EQ(display_.tried, (std::vector<int> { DisplayPathSdl, DisplayPathMemory }));
    ASSERT_TRUE(app.Display().IsOpen());
    EXPECT_EQ(frame_->ShownCount(), 0);

    app.Loop().PumpPending(); // the first full draw
    EXPECT_GT(frame_->ShownCount(), 0);
    EXPECT_EQ(std::count(frame_->Bytes().begin(), frame_->Bytes().end(), 0xAB), 0);
    ASSERT_TRUE(app.Loop().TimerRunning(app.MainWindow(), AnimationTimer));

    // The screen settles (the status bar's band fades in) and the drawing
    // timer rests; a key wakes it. Every tick then composes the whole screen:
    // what was left in the back buffer is gone after it (the empty album
    // without a skin is black in the middle), and a frame equal to the one
    // on screen is not presented again.
    SettleScreen(app);
    app.WindowProcedure(app.MainWindow(), WM_KEYDOWN, VK_DOWN, 0);
    app.Display().BackBuffer()[160 * 240 + 120] = 0xFFFF;
    const int shown = frame_->ShownCount();
    app.Loop().AdvanceAndPump(clock_, AnimationPeriodMs);
    EXPECT_EQ(app.Display().BackBuffer()[160 * 240 + 120], 0);
    app.Loop().AdvanceAndPump(clock_, 10 * AnimationPeriodMs);
    EXPECT_EQ(frame_->ShownCount(), shown);

    // A window that lost its picture gets the last frame again, whole.
    frame_->SetRawPixel(120, 200, 0xFFFF);
    app.WindowProcedure(app.MainWindow(), WM_PAINT, 0, 0);
    EXPECT_EQ(frame_->ShownCount(), shown + 1);
    EXPECT_EQ(frame_->LastShown(), (FrameRect { 0, 0, 240, 320 }));
    EXPECT_EQ(frame_->RawPixel(120, 200), 0);

    // Shutdown fades whatever is on screen to black (brightness 31 down to 10
    // in steps of 1 at low resolution: 22 frames, each scaling the last; a
    // white pixel is black after 14 of them), presenting only frames that
    // changed, then closes the output.
    app.Display().BackBuffer()[0] = 0xFFFF;
    app.Shutdown();
    EXPECT_GE(frame_->ShownCount(), shown + 1 + 14);
    EXPECT_LE(frame_->ShownCount(), shown + 1 + 22);
    EXPECT_LT(frame_->RawPixel(0, 0) & 0x1F, 2); // blue 31 -> under 1/16
    EXPECT_FALSE(app.Display().IsOpen());
    EXPECT_FALSE(app.Loop().TimerRunning(app.MainWindow(), AnimationTimer));
    EXPECT_EQ(app.MainPlayer(), nullptr);
    EXPECT_EQ(app.TagReader(), nullptr);
}

// An unchanging screen stops the drawing timer after a second of equal
// frames; any message that may change the picture starts it again, until the
// shutdown. The player's levels and stream titles, which arrive many times a
// second while music plays, change nothing and leave it resting.
TEST_F(ApplicationTest, TheDrawingTimerRestsWhileTheScreenIsStill)
{
    Application app(Services(), files_);
    ASSERT_TRUE(app.InitInstance(Options {}));
    app.Loop().PumpPending(); // the first full draw starts the timer
    const WindowHandle window = app.MainWindow();
    SettleScreen(app); // the status bar's band fades in, then nothing moves
    for (const uint32_t message : { WM_PLAYER_LEVELS, WM_PLAYER_STREAMTITLE }) {
        PostMessage(window, message, 50, 50);
        app.Loop().PumpPending();
        EXPECT_FALSE(app.Loop().TimerRunning(window, AnimationTimer)) << message;
    }
    PostMessage(window, WM_KEYDOWN, VK_DOWN, 0);
    app.Loop().PumpPending();
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(app.Loop().TimerRunning(window, AnimationTimer)) << round;
        app.Loop().AdvanceAndPump(clock_, (StillFramesBeforeRest - 1) * AnimationPeriodMs);
        EXPECT_TRUE(app.Loop().TimerRunning(window, AnimationTimer)) << round;
        app.Loop().AdvanceAndPump(clock_, AnimationPeriodMs);
        EXPECT_FALSE(app.Loop().TimerRunning(window, AnimationTimer)) << round;
        PostMessage(window, WM_KEYDOWN, VK_DOWN, 0);
        app.Loop().PumpPending();
    }
    app.Shutdown();
    app.WindowProcedure(window, WM_KEYDOWN, VK_DOWN, 0);
    EXPECT_FALSE(app.Loop().TimerRunning(window, AnimationTimer));
}

TEST_F(ApplicationTest, MetricsComeFromTheFrame)
{
    struct Case {
        int32_t width, height;
        int32_t pixelScale, logicalWidth, logicalHeight, square, fadeSteps;
    };
    const Case cases[] = {
        { 240, 320, 1, 240, 320, 0, 14 }, // fade step 1: a white pixel is black after 14 steps
        { 480, 640, 2, 240, 320, 0, 8 }, // fade step 3: 31, 28, ..., 10
        { 320, 320, 1, 320, 320, 1, 14 },
    };
    WriteSettings("DebugOn=dword:1\n");
    for (const Case& c : cases) {
        environment_.Set("TOLVO_SCREEN", std::to_string(c.width) + "x" + std::to_string(c.height));
        auto frame = Frame(c.width, c.height);
        MemoryDisplayService display(frame);
        ASSERT_TRUE(OpenLog(logPath_));
        {
            Registry registry;
            HeadlessBackend backend;
            Application app(SystemServices { backend, clock_, registry, display, sound_ }, files_);
            ASSERT_TRUE(app.InitInstance(Options {}));
            const DisplayMetrics& m = Program().Metrics;
            EXPECT_EQ(m.FrameWidth, c.width);
            EXPECT_EQ(m.PixelScale, c.pixelScale) << c.width;
            EXPECT_EQ(m.LogicalWidth, c.logicalWidth) << c.width;
            EXPECT_EQ(m.LogicalHeight, c.logicalHeight) << c.width;
            EXPECT_EQ(m.SquareScreen, c.square) << c.width;
            const int shown = frame->ShownCount();
            app.Display().BackBuffer()[0] = 0xFFFF; // something for the fade to darken
            app.Shutdown();
            EXPECT_EQ(frame->ShownCount() - shown, c.fadeSteps) << c.width;
        }
        CloseLog();
        const std::string expected = "gxWidth=" + std::to_string(c.width) + " gxHeight=" + std::to_string(c.height);
        EXPECT_NE(LogText(logPath_).find(expected), std::string::npos) << expected;
    }
}

TEST_F(ApplicationTest, WithoutADisplayTheStartEndsWithAMessage)
{
    ASSERT_TRUE(OpenLog(logPath_));
    MemoryDisplayService none(nullptr);
    Application app(SystemServices { backend_, clock_, registry_, none, sound_ }, files_);
    EXPECT_FALSE(app.InitInstance(Options {}));
    EXPECT_EQ(none.tried, (std::vector<int> { DisplayPathSdl, DisplayPathMemory }));
    EXPECT_EQ(backend_.MessageBoxes(), std::vector<std::u16string> { u"Zobrel: No such device" });
    EXPECT_EQ(app.MainPlayer(), nullptr);
    EXPECT_FALSE(app.Loop().TimerRunning(app.MainWindow(), ShowTimer));
    app.Shutdown();
    CloseLog();
    EXPECT_NE(LogText(logPath_).find(" \tNo such device\r\n"), std::string::npos);
}

TEST(DisplayError, TextIsTheSystemsOwn)
{
    EXPECT_EQ(DisplayErrorText(DisplayErrorNoAccess), u"No such device");
    EXPECT_EQ(DisplayErrorText(DisplayErrorNoMemory), u"Cannot allocate memory");
}

TEST_F(ApplicationTest, PlayersTakeTheirVolumes)
{
    WriteSettings("MusicVolume=dword:439\n"); // 0x1B7: only the low 8 bits count
    Application app(Services(), files_);
    ASSERT_TRUE(app.InitInstance(Options {}));
    ASSERT_NE(app.MainPlayer(), nullptr);
    ASSERT_NE(app.TagReader(), nullptr);
    EXPECT_NE(app.MainPlayer(), app.TagReader());
    EXPECT_EQ(app.MainPlayer()->GetVolume(), 0xB7);
    EXPECT_EQ(app.TagReader()->GetVolume(), 0);
}

// What the user hears around a phone call: the music reaching the sound
// device stops when the call comes in and starts again 3 s after it ended.
TEST_F(ApplicationTest, ACallStopsTheMusicAndItsEndStartsItAgain)
{
    SimPowerService power;
    SimLineService lines;
    lines.SetCall(7, {});
    SystemServices services = Services();
    services.device = { &power, &lines, nullptr };
    Application app(services, files_);
    ASSERT_TRUE(app.InitInstance(Options {}));
    EXPECT_FALSE(power.AwakeHeld()); // nothing plays: the system may sleep
    Player& player = *app.MainPlayer();
    const std::u16string track = DevicePath(std::filesystem::path(TOLVO_BIN_DIR) / "demo" / "01 Morning Light.mp3");
    ASSERT_EQ(player.Open(track.c_str()), 1);
    ASSERT_EQ(player.Play(), 1);
    // The prebuffer fills and playing starts: audio waits in the device.
    for (int wait = 0; wait < 10000 && !(sound_.IsOpen() && !sound_.IsPaused() && sound_.QueuedBuffers() > 0); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GT(sound_.Advance(4410), 0);
    app.Loop().PumpPending();
    EXPECT_TRUE(power.AwakeHeld());

    ASSERT_TRUE(lines.Deliver(LINECALLSTATE_OFFERING, 7));
    app.Loop().PumpPending();
    EXPECT_EQ(player.GetState(), PlayerState::Paused);
    EXPECT_FALSE(power.AwakeHeld());
    // The call paused through the program's play/pause: the paused marker
    // shows and the position check rests.
    EXPECT_TRUE(app.NowPlaying()->view.pausedByUser);
    EXPECT_FALSE(app.Loop().TimerRunning(app.MainWindow(), PositionTimer));
    EXPECT_TRUE(backend_.Minimized());
    EXPECT_EQ(sound_.Advance(4410), 0);
    ASSERT_TRUE(lines.Deliver(LINECALLSTATE_DISCONNECTED, 7));
    app.Loop().AdvanceAndPump(clock_, 2999);
    EXPECT_EQ(sound_.Advance(4410), 0);
    app.Loop().AdvanceAndPump(clock_, 1);
    EXPECT_EQ(player.GetState(), PlayerState::Playing);
    EXPECT_FALSE(app.NowPlaying()->view.pausedByUser);
    EXPECT_TRUE(app.Loop().TimerRunning(app.MainWindow(), PositionTimer));
    EXPECT_TRUE(power.AwakeHeld());
    for (int wait = 0; wait < 10000 && sound_.IsPaused(); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1)); // a resume may wait for the prebuffer
    EXPECT_GT(sound_.Advance(4410), 0);

    app.Shutdown();
    EXPECT_FALSE(power.AwakeHeld());
    EXPECT_FALSE(lines.Initialised());
}

TEST_F(ApplicationTest, LanguageFileBesideTheProgramNamesTheLabels)
{
    std::filesystem::create_directories(files_.programFolder);
    const std::u16string text = u"\uFEFFs_Quit=Beenden\r\n";
    std::ofstream(files_.programFolder + "/lang.ini", std::ios::binary)
        .write(reinterpret_cast<const char*>(text.data()), static_cast<std::streamsize>(text.size() * 2));
    Application app(Services(), files_);
    ASSERT_TRUE(app.InitInstance(Options {}));
    int32_t width = 0;
    int32_t lineHeight = 0;
    ASSERT_TRUE(MeasureText(15, 700, u"Beenden", width, lineHeight));
    EXPECT_EQ(app.Language().quitTitle.Width(), width);
    ASSERT_TRUE(MeasureText(15, 700, u"Cancel", width, lineHeight));
    EXPECT_EQ(app.Language().cancelLabel.Width(), width); // not in the file: the default
}

TEST_F(ApplicationTest, StartFolderIsTheFirstThatExists)
{
    const std::filesystem::path last = dir_ / "last";
    const std::filesystem::path demo = std::filesystem::path(files_.programFolder) / DemoAlbumFolder;
    struct Case {
        const char* what;
        bool lastExists, musicExists, demoExists;
        std::filesystem::path expected;
    };
    const Case cases[] = {
        { "the last folder", true, true, true, last },
        { "the music folder", false, true, true, music_ },
        { "the demo album", false, false, true, demo },
        { "nothing exists: the last folder stands", false, false, false, last },
    };
    for (const Case& c : cases) {
        for (const auto& [folder, exists] : { std::pair { last, c.lastExists }, std::pair { music_, c.musicExists },
                 std::pair { demo, c.demoExists } }) {
            std::filesystem::remove_all(folder);
            if (exists)
                std::filesystem::create_directories(folder);
        }
        std::string stored = ToUtf8(DevicePath(last));
        WriteSettings("LastFolder=sz:" + stored + "\n");
        Registry registry;
        Application app(SystemServices { backend_, clock_, registry, display_, sound_ }, files_);
        ASSERT_TRUE(app.InitInstance(Options {}));
        EXPECT_EQ(Program().AlbumPath, DevicePath(c.expected)) << c.what;
    }
}

TEST(StartFolder, RootAndMissingFoldersAreNoPlaceToStart)
{
    EXPECT_FALSE(IsStartableFolder(u"\\"));
    EXPECT_FALSE(IsStartableFolder(u""));
    EXPECT_FALSE(IsStartableFolder(u"\\no such folder here"));
    EXPECT_TRUE(IsStartableFolder(u"\\tmp"));
}

TEST_F(ApplicationTest, QuitAndShowArriveThroughTheControlSocket)
{
    Application app(Services(), files_);
    ASSERT_TRUE(app.InitInstance(Options {}));
    backend_.ShowWindow(ShowCommand::Minimize);
    const ControlRecord show[] = { { WM_SHOWWINDOW, 1, 0 }, { 0x4242, 0, 0 }, { WM_CLOSE, 0, 0 } };
    ASSERT_TRUE(SendControlRecords(files_.controlSocketPath, show));
    // The records cross a real socket and a server thread: run the loop until
    // it ends (it blocks until the posts arrive; nothing here is timed).
    Message message;
    while (app.Loop().GetMessage(message))
        app.Loop().DispatchMessage(message);
    EXPECT_FALSE(backend_.Minimized());
    EXPECT_TRUE(backend_.IsForeground());
    EXPECT_EQ(PayloadOf<QuitMessage>(message).exitCode, 0);
    EXPECT_FALSE(std::filesystem::exists(files_.controlSocketPath)); // shut down
}

TEST_F(ApplicationTest, CommandLineFolderAndDisplayMode)
{
    display_.angle = Angle90;
    Options options;
    options.folder = u"\\Storage Card\\Music\\Album";
    Application app(Services(), files_);
    ASSERT_TRUE(app.InitInstance(options));
    EXPECT_EQ(app.Mode().ScreenWidth, 320); // turned: the sides are exchanged
    EXPECT_EQ(app.Mode().ScreenHeight, 240);
    EXPECT_EQ(app.Mode().DisplayAngle, 1);
    EXPECT_EQ(Program().AlbumPath, u"\\Storage Card\\Music\\Album");
    EXPECT_EQ(Program().BrowsePath, u"\\Storage Card\\Music");
    EXPECT_EQ(Program().ReturnPath, u"\\Storage Card\\Music");
}

TEST(StartFolder, SplitsIntoAlbumAndParent)
{
    struct Case {
        std::u16string start, browse, album;
    };
    const Case cases[] = {
        { u"\\Storage Card\\Music\\Album", u"\\Storage Card\\Music", u"\\Storage Card\\Music\\Album" },
        { u"\\Album", u"\\", u"\\Album" }, { u"\\", u"\\", u"\\" },
        { u"Album", u"\\", u"\\Album" }, // no backslash: taken under the root
    };
    for (const Case& c : cases) {
        std::u16string browse = c.start;
        std::u16string album;
        std::u16string back;
        SplitStartFolder(browse, album, back);
        EXPECT_EQ(browse, c.browse) << ToUtf8(c.start);
        EXPECT_EQ(album, c.album) << ToUtf8(c.start);
        EXPECT_EQ(back, c.browse);
    }
}

} // namespace

namespace {

TEST(CommandLineFolder, TrailingSpaceThenZAndNothingTooLong)
{
    const struct {
        std::u16string_view given;
        bool taken;
        std::u16string_view browsePath;
    } cases[] = {
        { u"\\Storage Card\\Music\\Album ", true, u"\\Storage Card\\Music\\Album" },
        { u"\\Music\\ABBAZ", true, u"\\Music\\ABBA" }, { u"\\Music\\ABBAZ ", true, u"\\Music\\ABBA" },
        { u"\\Music\\Album", true, u"\\Music\\Album" }, { u"Music", true, u"Music" }, // made absolute when it is split
    };
    for (const auto& c : cases) {
        std::u16string browse = u"unchanged";
        EXPECT_EQ(TakeCommandLineFolder(c.given, browse), c.taken) << ToUtf8(c.given);
        EXPECT_EQ(browse, c.browsePath) << ToUtf8(c.given);
    }
    std::u16string browse = u"unchanged";
    EXPECT_FALSE(TakeCommandLineFolder(u"\\" + std::u16string(MaxPath - 1, u'a'), browse)); // 260 units
    EXPECT_EQ(browse, u"unchanged");
    EXPECT_TRUE(TakeCommandLineFolder(u"\\" + std::u16string(MaxPath - 2, u'a'), browse)); // 259 units
}

TEST_F(ApplicationTest, ShutdownRunsOnceForCloseAndDestroy)
{
    Application app(Services(), files_);
    ASSERT_TRUE(app.InitInstance(Options {}));
    app.Loop().PumpPending();
    app.WindowProcedure(app.MainWindow(), WM_CLOSE, 0, 0);
    const int shown = frame_->ShownCount();
    EXPECT_FALSE(app.Display().IsOpen());
    app.WindowProcedure(app.MainWindow(), WM_DESTROY, 0, 0); // no second fade on a closed display
    EXPECT_EQ(app.Shutdown(), 1);
    EXPECT_EQ(frame_->ShownCount(), shown);
    app.StopTitleThread();
    EXPECT_FALSE(app.Titles().Running());
}

} // namespace

// What the device integration learns reaches the status bar: at start
// (values that arrived before the window existed) and on every change,
// down to the pixels of the signal bars and the battery's fill.
class StatusBarTest : public ApplicationTest {
protected:
    static int Red(uint16_t pixel) { return pixel >> 11; }
    static int Green(uint16_t pixel) { return (pixel >> 5) & 0x3F; }
    // Dispatches until `done` holds; the power thread posts from its own thread.
    template <typename Done> bool PumpUntil(Application& app, Done done)
    {
        for (int wait = 0; wait < 20000 && !done(); ++wait) {
            app.Loop().PumpPending();
            if (!done())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    }
    void Frames(Application& app) { app.Loop().AdvanceAndPump(clock_, 3 * AnimationPeriodMs); }

    SimPowerService power_;
    PhoneStateStore phone_;
};

TEST_F(StatusBarTest, ShowsTheDeviceAtStartAndOnEveryChange)
{
    PhoneState state;
    state.modem = true;
    state.operatorName = u"Tele";
    state.signalRaw = 100; // a full signal: five bars
    state.wifiOn = true;
    phone_.Set(state); // before the window exists: nothing is posted, the start-up reads it
    power_.SetBattery({ 0, 80, 0 });
    SystemServices services = Services();
    services.device = { &power_, nullptr, &phone_ };
    Application app(services, files_);
    ASSERT_TRUE(app.InitInstance(Options {}));
    StatusBarState& bar = app.StatusBar();
    EXPECT_EQ(bar.operatorX, OperatorNameX);
    EXPECT_EQ(bar.signalLevel, 5);
    EXPECT_EQ(bar.icons, (std::array<uint8_t, 5> { 0, 0, WifiIcon, 0, 0 }));
    EXPECT_TRUE(bar.batteryShown);
    EXPECT_EQ(bar.batteryPercent, 80u);
    app.Loop().PumpPending(); // the first full draw
    SettleScreen(app);
    EXPECT_GT(Red(frame_->RawPixel(0, 12)), 20); // the first bar, light grey
    EXPECT_GT(Red(frame_->RawPixel(17, 3)), 20); // the fifth, tallest bar
    EXPECT_EQ(frame_->RawPixel(20, 12), 0); // and none after it
    const int32_t barX = app.ScreenLayout().batteryBarX;
    EXPECT_GT(Green(frame_->RawPixel(barX + 9, 8)), 40); // 80 %: a long light fill
    EXPECT_EQ(frame_->RawPixel(barX + 13, 8), 0);

    // Flight mode: the text at x 1 and no bars.
    state.radioOff = true;
    state.wifiOn = false;
    phone_.Set(state);
    app.Loop().PumpPending();
    EXPECT_EQ(bar.operatorX, NoOperatorX);
    EXPECT_EQ(bar.icons[WifiSlot], 0);
    Frames(app);
    EXPECT_LT(Red(frame_->RawPixel(0, 12)), 4); // the first bar is gone (the text starts at x 1)

    // The battery runs low (red), then charges (green).
    power_.Notifications().Push(EncodePowerInfoRecord(0, 15));
    ASSERT_TRUE(PumpUntil(app, [&bar] { return bar.batteryPercent == 15; }));
    Frames(app);
    EXPECT_GT(Red(frame_->RawPixel(barX + 1, 8)), 20);
    EXPECT_LT(Green(frame_->RawPixel(barX + 1, 8)), 4);
    EXPECT_EQ(frame_->RawPixel(barX + 9, 8), 0);
    power_.Notifications().Push(EncodePowerInfoRecord(1, 16));
    ASSERT_TRUE(PumpUntil(app, [&bar] { return bar.powerSource == Charging; }));
    Frames(app);
    EXPECT_LT(Red(frame_->RawPixel(barX + 1, 8)), 4);
    EXPECT_GT(Green(frame_->RawPixel(barX + 1, 8)), 20);
}

// A desktop with none of the services is no phone that lost its signal: an
// empty operator slot, no bars and no battery; the program runs as ever.
TEST_F(StatusBarTest, ADesktopWithoutServicesShowsNeitherOperatorNorBattery)
{
    Application app(Services(), files_);
    ASSERT_TRUE(app.InitInstance(Options {}));
    StatusBarState& bar = app.StatusBar();
    EXPECT_EQ(bar.operatorX, NoOperatorX);
    EXPECT_EQ(app.Device()->Phone().OperatorText(), u" ");
    EXPECT_FALSE(bar.batteryShown);
    EXPECT_EQ(bar.icons, (std::array<uint8_t, 5> {}));
    app.Loop().PumpPending(); // the first full draw
    SettleScreen(app);
    EXPECT_GT(frame_->ShownCount(), 0);
    for (int32_t x = 0; x < 240; ++x) {
        for (int32_t y = 0; y < 16; ++y) {
            if (x < 100 || x > 140) { // all but the clock is black
                ASSERT_EQ(frame_->RawPixel(x, y), 0) << x << "," << y;
            }
        }
    }
    // Values from another program say there is a battery after all.
    app.WindowProcedure(app.MainWindow(), WM_BATTERY_STATUS, 50, 0);
    EXPECT_TRUE(bar.batteryShown);
    EXPECT_EQ(bar.batteryPercent, 50u);
}
