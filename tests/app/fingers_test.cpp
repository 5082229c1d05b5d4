// Touch as touch: the whole program on SDL's real backend (the offscreen
// driver, whose one mode of 1024 by 768 gives a pixel scale above 1) takes
// SDL's finger events from SDL's own queue and taps, drags and ignores a
// second finger as the screens expect; the mouse goes on working beside them.

#include "app/Application.h"
#include "platform/Log.h"
#include "platform/backends/Backends.h"
#include "platform/sdl/SdlBackend.h"
#include "platform/sim/WaveOutSim.h"
#include "ui/ProgramState.h"

#include "../support/TestFolders.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <filesystem>
#include <string>

using namespace tolvo;
using test::ScopedEnvironment;
using test::TempFolder;

namespace {

class FingersTest : public ::testing::Test {
protected:
    FingersTest()
    {
        environment_.Set("SDL_VIDEODRIVER", "offscreen");
        environment_.Unset("DISPLAY");
        environment_.Unset("WAYLAND_DISPLAY");
        environment_.Set("DBUS_SESSION_BUS_ADDRESS", "disabled:");
        environment_.Unset("TOLVO_ROTATION");
        const std::filesystem::path album = dir_.Path() / "music";
        std::filesystem::create_directories(album);
        for (int track = 1; track <= 20; ++track) // a list longer than the screen
            std::filesystem::copy_file(std::filesystem::path(TOLVO_BIN_DIR) / "demo" / "02 Harbour.mp3",
                album / ("Track " + std::to_string(track) + ".mp3"));
        environment_.Set("XDG_MUSIC_DIR", album.string());
        files_.registryPath = (dir_.Path() / "settings.ini").string();
        files_.programFolder = TOLVO_BIN_DIR; // the skin beside the program
        Program().FirstShowPending.store(1);
    }
    ~FingersTest() override { SDL_Quit(); }

    // A finger event at logical coordinates of the 240-unit-wide design.
    void Finger(uint32_t type, int32_t x, int32_t y, SDL_FingerID finger = 1)
    {
        SDL_Event e {};
        e.type = type;
        e.tfinger.touchId = 1;
        e.tfinger.fingerId = finger;
        e.tfinger.windowID = windowId_;
        e.tfinger.x = static_cast<float>(x * scale_ + scale_ / 2) / static_cast<float>(windowWidth_);
        e.tfinger.y = static_cast<float>(y * scale_ + scale_ / 2) / static_cast<float>(windowHeight_);
        ASSERT_EQ(SDL_PushEvent(&e), 1);
    }
    void Mouse(uint32_t type, int32_t x, int32_t y)
    {
        SDL_Event e {};
        e.type = type;
        e.button.button = SDL_BUTTON_LEFT;
        e.button.windowID = windowId_;
        e.button.x = x * scale_;
        e.button.y = y * scale_;
        ASSERT_EQ(SDL_PushEvent(&e), 1);
    }

    TempFolder dir_ { "fingers_test" };
    ScopedEnvironment environment_;
    ProgramFiles files_;
    VirtualClock clock_;
    SimWaveOutDevice sound_;
    uint32_t windowId_ = 0;
    int scale_ = 1;
    int windowWidth_ = 0;
    int windowHeight_ = 0;
};

TEST_F(FingersTest, FingersTapAndScrollAsTheMouseDoes)
{
    SdlBackend backend;
    if (!backend.Started())
        GTEST_SKIP() << "SDL's offscreen video driver is not available: " << SDL_GetError();
    std::unique_ptr<DisplayService> display = CreateSystemDisplayService();
    Registry registry;
    Application app(SystemServices { backend, clock_, registry, *display, sound_ }, files_);
    ASSERT_TRUE(app.InitInstance(Options {}));
    windowId_ = backend.SdlWindowId();
    const DisplayMetrics& metrics = Program().Metrics;
    scale_ = metrics.PixelScale;
    SDL_GetWindowSize(SDL_GetWindowFromID(windowId_), &windowWidth_, &windowHeight_);
    app.Loop().PumpPending();
    const Layout& layout = app.ScreenLayout();
    BrowseScreens& screens = *app.Screens();
    const int32_t buttonY = layout.buttonRowY + layout.buttonHeight / 2;
    const int32_t quitX = layout.rightButtonX + layout.buttonWidth / 2;

    // A tap of the quit button, with a second finger down and up meanwhile.
    Finger(SDL_FINGERDOWN, quitX, buttonY);
    Finger(SDL_FINGERDOWN, layout.leftButtonX + layout.buttonWidth / 2, buttonY, 2);
    Finger(SDL_FINGERUP, layout.leftButtonX + layout.buttonWidth / 2, buttonY, 2);
    app.Loop().PumpPending();
    EXPECT_TRUE(screens.pressed.right);
    EXPECT_FALSE(screens.pressed.left);
    Finger(SDL_FINGERUP, quitX, buttonY);
    app.Loop().PumpPending();
    EXPECT_EQ(screens.quitDialog, QuitDialogShown);

    // The mouse answers the question: Cancel.
    const int32_t cancelX = layout.dialogRightX + layout.buttonWidth / 2;
    Mouse(SDL_MOUSEBUTTONDOWN, cancelX, buttonY);
    Mouse(SDL_MOUSEBUTTONUP, cancelX, buttonY);
    app.Loop().PumpPending();
    EXPECT_EQ(screens.quitDialog, 0);

    // A finger drags the list: it follows the finger's way, and a second
    // finger moving meanwhile changes nothing.
    const int32_t before = screens.library.ScrollOffset;
    Finger(SDL_FINGERDOWN, 120, 160);
    app.Loop().PumpPending();
    for (int32_t y = 150; y >= 100; y -= 10) {
        Finger(SDL_FINGERMOTION, 120, y);
        Finger(SDL_FINGERMOTION, 60, 300 - y, 2);
        app.Loop().PumpPending();
    }
    EXPECT_EQ(screens.library.ScrollOffset, before - 60);
    Finger(SDL_FINGERUP, 120, 100);
    app.Loop().PumpPending();
    app.Shutdown();
}

} // namespace
