// The whole program in this process on the real SDL window of an X server
// (Xvfb) and a virtual clock: a window resized while music plays, checked on
// what the window shows, and a turned panel shown full screen, checked on
// what the X server's screen shows.

#include "app/HeadlessRun.h"
#include "graphics/Image.h"
#include "platform/Paths.h"

#include "../support/TestFolders.h"
#include "../support/XServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace tolvo;
namespace fs = std::filesystem;

namespace {

// A 30-second MP3 of a tone, made once per test program with sox and lame.
const fs::path& LongTone()
{
    struct Tone {
        Tone()
        {
            const fs::path wav = folder.Path() / "tone.wav";
            const fs::path mp3 = folder.Path() / "tone.mp3";
            const std::string command = "sox -R -n -r 44100 -c 2 -b 16 '" + wav.string()
                + "' synth 30 sine 440 gain -6 && lame --quiet -b 64 '" + wav.string() + "' '" + mp3.string() + "'";
            if (std::system((command + " >/dev/null 2>&1").c_str()) == 0)
                path = mp3;
        }
        test::TempFolder folder { "window_test_tone" };
        fs::path path;
    };
    static const Tone tone;
    return tone.path;
}

class WindowTest : public ::testing::Test {
protected:
    WindowTest()
    {
        environment_.Set("XDG_MUSIC_DIR", (root_ / "no-music").string());
        environment_.Set("SDL_VIDEODRIVER", "x11");
        environment_.Unset("WAYLAND_DISPLAY");
        environment_.Unset("TOLVO_SCALE");
        fs::create_directories(root_ / "Album");
        if (!LongTone().empty())
            for (const char* name : { "01 One.mp3", "02 Two.mp3", "03 Three.mp3" })
                fs::copy_file(LongTone(), root_ / "Album" / name, fs::copy_options::overwrite_existing);
    }
    ~WindowTest() override { run_.reset(); }

    HeadlessRun& Run(int32_t width, int32_t height, int32_t rotation, bool window, bool fullScreen)
    {
        run_.reset();
        HeadlessRunConfig config;
        config.panelWidth = width;
        config.panelHeight = height;
        config.rotation = rotation;
        config.window = window;
        config.fullScreen = fullScreen;
        config.folder = (root_ / "Album").string();
        config.programFolder = ProgramFolder();
        config.stateFolder = (root_ / ("state" + std::to_string(++runs_))).string();
        run_ = std::make_unique<HeadlessRun>(config);
        EXPECT_TRUE(run_->Start());
        run_->App().Titles().WaitUntilIdle();
        run_->RunFrames(4);
        run_->App().Titles().WaitUntilIdle();
        run_->RunFrames(2);
        return *run_;
    }

    // What the window shows, as 5-6-5 pixels.
    Surface Shown(const std::string& name)
    {
        const std::string path = (root_ / (name + ".png")).string();
        Surface picture;
        EXPECT_TRUE(run_->SaveScreen(path));
        EXPECT_TRUE(LoadSurfaceFromHostFile(picture, path, LoadNaturalSize, 0, 0));
        return picture;
    }

    // An X server of that size for the window runs; false where Xvfb cannot start.
    bool StartX(int width, int height)
    {
        run_.reset(); // a window must not outlive its server
        server_ = std::make_unique<test::XServer>(width, height);
        if (!server_->Running())
            return false;
        environment_.Set("DISPLAY", server_->Name());
        return true;
    }

    // What the X server's screen shows, as a user looking at it sees it
    // (grabbed by ffmpeg); empty when it cannot be grabbed.
    Surface ScreenOfServer(const std::string& name)
    {
        const std::string path = (root_ / (name + "-screen.png")).string();
        const std::string command = "ffmpeg -loglevel error -y -f x11grab -draw_mouse 0 -i '" + server_->Name()
            + "' -frames:v 1 '" + path + "' </dev/null >/dev/null 2>&1";
        Surface picture;
        if (std::system(command.c_str()) == 0)
            LoadSurfaceFromHostFile(picture, path, LoadNaturalSize, 0, 0);
        return picture;
    }

    int32_t Px(int32_t logical) const
    {
        return logical * Program().Metrics.PixelScale + Program().Metrics.PixelScale / 2;
    }

    test::TempFolder root_ { "window_test" };
    test::ScopedEnvironment environment_;
    std::unique_ptr<test::XServer> server_; // outlives the run's window
    std::unique_ptr<HeadlessRun> run_;
    int runs_ = 0;
};

TEST_F(WindowTest, AResizedWindowIsFollowedWhileTheMusicPlays)
{
    if (!StartX(1600, 1600))
        GTEST_SKIP() << "Xvfb is not available";
    ASSERT_FALSE(LongTone().empty()) << "sox and lame make the test music";
    HeadlessRun& run = Run(480, 640, 0, true, false);
    run.Tap(Px(120), Px(64));
    ASSERT_EQ(run.Screens().state, ScreenState::NowPlaying);
    Player& player = *run.App().MainPlayer();
    for (int k = 0; k < 5000 && player.GetState() != PlayerState::Playing; ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(player.GetState(), PlayerState::Playing);
    const std::u16string track = player.GetPath();
    run.RunFrames(10);
    const int32_t before = player.GetPosition();

    // On its side (as a phone's compositor turns a window), then maximised
    // on a tall screen: the window's picture fills it at the new scale.
    const struct {
        int32_t width, height, scale, logicalWidth;
    } sizes[] = { { 640, 480, 2, 320 }, { 720, 1440, 3, 240 } };
    for (const auto& size : sizes) {
        SCOPED_TRACE(size.width);
        ASSERT_TRUE(run.ChangePanel(size.width, size.height, 0));
        run.RunFrames(6);
        EXPECT_EQ(Program().Metrics.PixelScale, size.scale);
        EXPECT_EQ(Program().Metrics.LogicalWidth, size.logicalWidth);
        EXPECT_EQ(player.GetPath(), track);
        EXPECT_NE(player.GetState(), PlayerState::Stopped);
        EXPECT_GE(player.GetPosition(), before);
        EXPECT_FALSE(run.App().Loop().QuitReceived());
        const Surface shown = Shown("resized-" + std::to_string(size.width));
        ASSERT_EQ(shown.Width(), size.width);
        ASSERT_EQ(shown.Height(), size.height);
        // The volume bar's filled part, near the bottom, is the skin's blue.
        const Layout& layout = run.App().ScreenLayout();
        const Pixel filled = shown.At(Px(layout.volumeBarX + 2), Px(layout.volumeBarY + 2));
        EXPECT_GT(filled & 0x1F, 20) << std::hex << filled; // blue
        // The header strip spans the window: its art at both edges.
        EXPECT_EQ(shown.At(1, Px(20)), shown.At(size.width - 2, Px(20)));
    }
}

TEST_F(WindowTest, AFullScreenTurnedPanelShowsTheWholePicture)
{
    // The picture an upright 640 x 480 screen shows, on the memory display.
    Run(640, 480, 0, false, false);
    std::vector<uint16_t> upright;
    for (int32_t y = 0; y < 480; ++y)
        for (int32_t x = 0; x < 640; ++x)
            upright.push_back(run_->ScreenPixel(x, y));
    const int32_t statusBar = 16 * Program().Metrics.PixelScale; // the clock may move on between the runs

    if (!StartX(480, 640))
        GTEST_SKIP() << "Xvfb is not available";
    for (const int32_t rotation : { 90, 270 }) {
        SCOPED_TRACE(rotation);
        Run(480, 640, rotation, true, true);
        ASSERT_EQ(Program().Metrics.ScreenWidth, 640);
        run_->RunFrames(4);
        const Surface panel = ScreenOfServer("turned-" + std::to_string(rotation));
        ASSERT_FALSE(panel.Empty()) << "ffmpeg grabs the X screen";
        ASSERT_EQ(panel.Width(), 480);
        ASSERT_EQ(panel.Height(), 640);
        int32_t differing = 0;
        for (int32_t py = 0; py < 640; ++py)
            for (int32_t px = 0; px < 480; ++px) {
                // The panel's pixel (px, py) is the screen's (sx, sy).
                const int32_t sx = rotation == 90 ? 639 - py : py;
                const int32_t sy = rotation == 90 ? px : 479 - px;
                if (sy >= statusBar)
                    differing += panel.At(px, py) != upright[static_cast<size_t>(sy) * 640 + sx];
            }
        EXPECT_EQ(differing, 0);

        // A finger on the Quit button, where the panel has it: the window's
        // positions are the panel's, turned back for the screen.
        const Layout& layout = run_->App().ScreenLayout();
        const int32_t sx = Px(layout.rightButtonX + layout.buttonWidth / 2);
        const int32_t sy = Px(layout.buttonRowY + layout.buttonHeight / 2);
        const int32_t px = rotation == 90 ? sy : 479 - sy;
        const int32_t py = rotation == 90 ? 639 - sx : sx;
        run_->Tap(px, py);
        EXPECT_EQ(run_->Screens().quitDialog, QuitDialogShown);
    }
}

} // namespace
