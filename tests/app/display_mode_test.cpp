// The display mode the program starts with: full screen takes the display's
// own mode, turned as its angle says; a desktop window the default or
// TOLVO_SCREEN. Checked on the rule alone and through the whole start-up on
// SDL's real backend (the offscreen driver, and X servers of several sizes).

#include "app/Application.h"
#include "app/Settings.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/backends/Backends.h"
#include "platform/sdl/SdlBackend.h"
#include "platform/sim/WaveOutSim.h"
#include "ui/ProgramState.h"

#include "../support/TestFolders.h"
#include "../support/XServer.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace tolvo;
using test::ReadUtf16;
using test::ScopedEnvironment;
using test::TempFolder;
using test::XServer;

namespace {

// A display that reports the given mode (0 by 0: none) and angle.
class ModeService final : public DisplayService {
public:
    ModeService(int32_t width, int32_t height, uint8_t angle)
        : width_(width)
        , height_(height)
        , angle_(angle)
    {
    }
    std::unique_ptr<DisplayBackend> OpenPath(int, uint32_t) override { return nullptr; }
    std::string OemText() const override { return {}; }
    uint8_t Angle() const override { return angle_; }
    int ModeSize(int32_t& width, int32_t& height) const override
    {
        if (width_ <= 0)
            return 0;
        width = width_;
        height = height_;
        return 1;
    }

private:
    int32_t width_, height_;
    uint8_t angle_;
};

TEST(ReadDisplayMode, FullScreenHasTheDisplaysOwnModeAWindowTheDefault)
{
    struct Case {
        const char* what;
        bool desktop, requested;
        const char* fullScreenSetting; // TOLVO_FULLSCREEN, null: unset
        const char* screenSetting; // TOLVO_SCREEN, null: unset
        int32_t modeW, modeH; // 0: no display to ask
        uint8_t angle;
        int width, height;
        bool fullScreen;
    } cases[] = {
        { "desktop window", true, false, nullptr, nullptr, 1920, 1080, Angle0, 480, 640, false },
        { "desktop window of a set size", true, false, nullptr, "240x320", 1920, 1080, Angle0, 240, 320, false },
        { "desktop window, turned", true, false, nullptr, "240x320", 1920, 1080, Angle90, 320, 240, false },
        { "--fullscreen on a desktop", true, true, nullptr, "240x320", 1920, 1080, Angle0, 1920, 1080, true },
        { "TOLVO_FULLSCREEN=1", true, false, "1", nullptr, 1024, 768, Angle0, 1024, 768, true },
        { "TOLVO_FULLSCREEN=0", true, false, "0", nullptr, 1024, 768, Angle0, 480, 640, false },
        { "console", false, false, nullptr, nullptr, 800, 480, Angle0, 800, 480, true },
        { "console with a size set", false, false, nullptr, "240x320", 800, 480, Angle0, 800, 480, true },
        { "phone panel, turned", false, false, nullptr, nullptr, 720, 1440, Angle90, 1440, 720, true },
        { "phone panel, turned back", false, false, nullptr, nullptr, 720, 1440, Angle270, 1440, 720, true },
        { "phone panel upside down", false, false, nullptr, nullptr, 720, 1440, Angle180, 720, 1440, true },
        { "memory frame on a console", false, false, nullptr, "240x320", 0, 0, Angle0, 240, 320, true },
        { "memory frame, default size", false, false, nullptr, nullptr, 0, 0, Angle90, 640, 480, true },
    };
    for (const Case& c : cases) {
        ScopedEnvironment environment;
        environment.Unset("WAYLAND_DISPLAY");
        if (c.desktop)
            environment.Set("DISPLAY", ":99");
        else
            environment.Unset("DISPLAY");
        if (c.fullScreenSetting)
            environment.Set("TOLVO_FULLSCREEN", c.fullScreenSetting);
        else
            environment.Unset("TOLVO_FULLSCREEN");
        if (c.screenSetting)
            environment.Set("TOLVO_SCREEN", c.screenSetting);
        else
            environment.Unset("TOLVO_SCREEN");
        const ModeService display(c.modeW, c.modeH, c.angle);
        const DisplayMode mode = ReadDisplayMode(c.requested, display);
        EXPECT_EQ(mode.ScreenWidth, c.width) << c.what;
        EXPECT_EQ(mode.ScreenHeight, c.height) << c.what;
        EXPECT_EQ(mode.DisplayAngle, c.angle) << c.what;
        EXPECT_EQ(mode.fullScreen, c.fullScreen) << c.what;
    }
}

// The whole start-up on SDL's real backend, as the entry runs it.
class RealScreenTest : public ::testing::Test {
protected:
    RealScreenTest()
    {
        environment_.Set("XDG_MUSIC_DIR", dir_.Path().string());
        environment_.Set("TOLVO_SCREEN", "240x320"); // a window's size, not the screen's
        environment_.Unset("TOLVO_VIDEO");
        environment_.Unset("TOLVO_FULLSCREEN");
        environment_.Unset("WAYLAND_DISPLAY");
        std::ofstream(dir_.Path() / "settings.ini") << "[Software\\Drelm\\Tolvo]\nDebugOn=dword:1\n";
        files_.registryPath = (dir_.Path() / "settings.ini").string();
        Program().FirstShowPending.store(1);
        // SDL's X11 driver opens a D-Bus connection that only a full SDL_Quit
        // with this hint closes; the leak checker would count it.
        environment_.Set("SDL_SHUTDOWN_DBUS_ON_QUIT", "1");
        // Nor may it start a session bus of its own: without one in the
        // environment, libdbus launches one through the X server and keeps
        // a buffer of that exchange for the process's life.
        environment_.Set("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    }
    ~RealScreenTest() override { SDL_Quit(); }

    struct Started {
        int screenW = 0, screenH = 0, frameW = 0, frameH = 0;
        std::string log;
    };

    // Starts the program with the environment as it is; false when SDL's
    // video does not start here.
    bool Start(bool fullScreenRequested, Started& started)
    {
        const std::string logPath = (dir_.Path() / "tolvo.log").string();
        EXPECT_TRUE(OpenLog(logPath));
        {
            SdlBackend backend;
            if (!backend.Started()) {
                CloseLog();
                return false;
            }
            std::unique_ptr<DisplayService> display = CreateSystemDisplayService();
            Registry registry;
            Application app(SystemServices { backend, clock_, registry, *display, sound_ }, files_);
            Options options;
            options.fullScreen = fullScreenRequested;
            EXPECT_TRUE(app.InitInstance(options));
            const DisplayMetrics& m = Program().Metrics;
            started = Started { m.ScreenWidth, m.ScreenHeight, m.FrameWidth, m.FrameHeight, {} };
            EXPECT_EQ(app.Display().Path(), DisplayPathSdl);
            app.Shutdown();
        }
        CloseLog();
        started.log = ToUtf8(ReadUtf16(logPath));
        return true;
    }

    static std::string Line(const char* format, int a, int b)
    {
        char text[64];
        std::snprintf(text, sizeof text, format, a, b);
        return text;
    }

    TempFolder dir_ { "display_mode_test" };
    ScopedEnvironment environment_;
    ProgramFiles files_;
    VirtualClock clock_;
    SimWaveOutDevice sound_;
};

TEST_F(RealScreenTest, AConsoleTakesTheOffscreenDisplaysMode)
{
    environment_.Set("SDL_VIDEODRIVER", "offscreen");
    environment_.Unset("DISPLAY");
    for (const char* rotation : { "0", "90" }) {
        environment_.Set("TOLVO_ROTATION", rotation);
        Started s;
        if (!Start(false, s))
            GTEST_SKIP() << "SDL's offscreen video driver is not available";
        const bool turned = rotation[0] == '9';
        // The offscreen driver's one mode is 1024 x 768.
        EXPECT_EQ(s.frameW, 1024) << rotation;
        EXPECT_EQ(s.frameH, 768) << rotation;
        EXPECT_EQ(s.screenW, turned ? 768 : 1024) << rotation;
        EXPECT_EQ(s.screenH, turned ? 1024 : 768) << rotation;
        EXPECT_NE(s.log.find(Line("sysWidth=%d sysHeight=%d", s.screenW, s.screenH)), std::string::npos) << s.log;
        EXPECT_NE(s.log.find(Line("gxWidth=%d gxHeight=%d", 1024, 768)), std::string::npos) << s.log;
    }
}

TEST_F(RealScreenTest, FullScreenMetricsAreTheScreensForEveryPanel)
{
    struct Case {
        int modeW, modeH;
        const char* rotation;
    } cases[] = {
        { 480, 640, "0" },
        { 720, 1440, "0" },
        { 720, 1440, "90" },
        { 800, 480, "0" },
        { 800, 480, "270" },
        { 1024, 768, "0" },
    };
    environment_.Set("SDL_VIDEODRIVER", "x11");
    for (const Case& c : cases) {
        XServer server(c.modeW, c.modeH);
        if (!server.Running())
            GTEST_SKIP() << "Xvfb is not available";
        environment_.Set("DISPLAY", server.Name());
        environment_.Set("TOLVO_ROTATION", c.rotation);
        Started s;
        ASSERT_TRUE(Start(true, s)) << SDL_GetError();
        const bool turned = c.rotation[0] != '0';
        EXPECT_EQ(s.frameW, c.modeW) << c.modeW << "x" << c.modeH;
        EXPECT_EQ(s.frameH, c.modeH) << c.modeW << "x" << c.modeH;
        EXPECT_EQ(s.screenW, turned ? c.modeH : c.modeW) << c.modeW << "x" << c.modeH << " " << c.rotation;
        EXPECT_EQ(s.screenH, turned ? c.modeW : c.modeH) << c.modeW << "x" << c.modeH << " " << c.rotation;
        EXPECT_NE(s.log.find(Line("gxWidth=%d gxHeight=%d", c.modeW, c.modeH)), std::string::npos) << s.log;
    }
    // Without --fullscreen the desktop gets a window of TOLVO_SCREEN's size.
    XServer server(800, 480);
    ASSERT_TRUE(server.Running());
    environment_.Set("DISPLAY", server.Name());
    environment_.Set("TOLVO_ROTATION", "0");
    Started s;
    ASSERT_TRUE(Start(false, s));
    EXPECT_EQ(s.screenW, 240);
    EXPECT_EQ(s.frameW, 240);
    EXPECT_EQ(s.frameH, 320);
}

} // namespace
