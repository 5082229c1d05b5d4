// The whole program in this process on the memory display and a virtual
// clock, at the sizes of today's phones and panels: the scale it draws at,
// what a finger meets there, and what a turn or a new screen size changes
// (the picture) and keeps (the music, the place, the settings). The default
// skin beside the tests is used.

#include "app/HeadlessRun.h"
#include "platform/Paths.h"

#include "../support/TestFolders.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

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
        test::TempFolder folder { "display_test_tone" };
        fs::path path;
    };
    static const Tone tone;
    return tone.path;
}

// The screen the user sees, pixel by pixel.
struct Picture {
    int32_t width = 0, height = 0;
    std::vector<uint16_t> pixels;
    uint16_t At(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// The box around every pixel that differs between two pictures of one size.
struct Box {
    int32_t left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;
    bool Empty() const { return right < 0; }
    int32_t Width() const { return right - left + 1; }
    int32_t Height() const { return bottom - top + 1; }
};

Box Difference(const Picture& a, const Picture& b)
{
    Box box;
    for (int32_t y = 0; y < a.height; ++y)
        for (int32_t x = 0; x < a.width; ++x)
            if (a.At(x, y) != b.At(x, y)) {
                box.left = std::min(box.left, x);
                box.right = std::max(box.right, x);
                box.top = std::min(box.top, y);
                box.bottom = std::max(box.bottom, y);
            }
    return box;
}

class DisplayTest : public ::testing::Test {
protected:
    DisplayTest() { environment_.Set("XDG_MUSIC_DIR", (root_ / "no-music").string()); }
    ~DisplayTest() override { run_.reset(); }

    void Album(int tracks)
    {
        ASSERT_FALSE(LongTone().empty()) << "sox and lame make the test music";
        fs::create_directories(root_ / "Album");
        for (int k = 1; k <= tracks; ++k)
            fs::copy_file(LongTone(), root_ / "Album" / ("0" + std::to_string(k) + " Track.mp3"),
                fs::copy_options::overwrite_existing);
    }

    HeadlessRun& Run(int32_t width, int32_t height, int32_t rotation = 0)
    {
        run_.reset();
        HeadlessRunConfig config;
        config.panelWidth = width;
        config.panelHeight = height;
        config.rotation = rotation;
        config.folder = (root_ / "Album").string();
        config.programFolder = ProgramFolder();
        config.stateFolder = (root_ / "state" / std::to_string(++runs_)).string();
        run_ = std::make_unique<HeadlessRun>(config);
        EXPECT_TRUE(run_->Start());
        Settle();
        return *run_;
    }

    void Settle()
    {
        run_->App().Titles().WaitUntilIdle();
        run_->RunFrames(4);
        run_->App().Titles().WaitUntilIdle();
        run_->RunFrames(2);
    }

    Picture Screen() const
    {
        Picture picture { run_->ScreenWidth(), run_->ScreenHeight(), {} };
        picture.pixels.reserve(static_cast<size_t>(picture.width) * picture.height);
        for (int32_t y = 0; y < picture.height; ++y)
            for (int32_t x = 0; x < picture.width; ++x)
                picture.pixels.push_back(run_->ScreenPixel(x, y));
        return picture;
    }

    const DisplayMetrics& Metrics() const { return Program().Metrics; }
    int32_t Px(int32_t logical) const { return logical * Metrics().PixelScale + Metrics().PixelScale / 2; }

    // The album's first row tapped: it plays on the now-playing screen.
    void PlayFirstRow()
    {
        run_->Tap(Px(Metrics().LogicalWidth / 2), Px(64));
        ASSERT_EQ(run_->Screens().state, ScreenState::NowPlaying);
        Player& player = *run_->App().MainPlayer();
        for (int k = 0; k < 5000 && player.GetState() != PlayerState::Playing; ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(player.GetState(), PlayerState::Playing);
    }

    // Runs the clock while the track plays, never faster than the decode
    // thread fills the output (each 10 ms step waits, bounded, until half
    // the ring is queued).
    void AdvancePlaying(int64_t ms)
    {
        Player& player = *run_->App().MainPlayer();
        for (; ms > 0; ms -= 10) {
            for (int k = 0; k < 2000 && player.GetState() == PlayerState::Playing; ++k) {
                BufferStatus status;
                player.GetBufferStatus(status);
                if (status.outputCapacity > 0 && status.outputQueued * 2 >= status.outputCapacity)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            run_->Advance(std::min<int64_t>(ms, 10));
        }
    }

    test::TempFolder root_ { "display_test" };
    test::ScopedEnvironment environment_;
    std::unique_ptr<HeadlessRun> run_;
    int runs_ = 0;
};

TEST_F(DisplayTest, EachScreenDrawsAtItsOwnScale)
{
    Album(3);
    const struct {
        int32_t width, height, rotation;
        int32_t scale, logicalWidth, logicalHeight;
    } cases[] = {
        { 240, 320, 0, 1, 240, 320 },
        { 480, 640, 0, 2, 240, 320 },
        { 720, 1440, 0, 3, 240, 480 },
        { 1080, 2340, 0, 4, 270, 585 },
        { 800, 480, 0, 2, 400, 240 },
        { 1024, 768, 0, 3, 341, 256 },
        { 480, 640, 90, 2, 320, 240 },
        { 720, 1440, 270, 3, 480, 240 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "@" + std::to_string(c.rotation));
        HeadlessRun& run = Run(c.width, c.height, c.rotation);
        EXPECT_EQ(Metrics().PixelScale, c.scale);
        EXPECT_EQ(Metrics().LogicalWidth, c.logicalWidth);
        EXPECT_EQ(Metrics().LogicalHeight, c.logicalHeight);
        EXPECT_EQ(run.App().LoadedSkin().scale, c.scale);
        // The skin's own pictures of the scale: the play button is 36 units.
        EXPECT_EQ(run.App().LoadedSkin().play.Width(), 36 * c.scale);
        // The button bar spans the screen.
        EXPECT_EQ(run.App().LoadedSkin().buttonBarArt.Width(), run.ScreenWidth());
    }
}

// What a finger meets at scale 3 and 4 is at least 48 density-independent
// pixels (a density of scale / 2 of them to a pixel): the pressed row's
// highlight, a pressed browse button and a pressed control button, measured
// as the part of the picture the press changes.
TEST_F(DisplayTest, RowsAndButtonsAreFingerSizedOnPhones)
{
    Album(3);
    for (const auto& [width, height] : { std::pair { 720, 1440 }, std::pair { 1080, 2340 } }) {
        SCOPED_TRACE(width);
        HeadlessRun& run = Run(width, height);
        const int32_t least = 48 * Metrics().PixelScale / 2;
        const Layout& layout = run.App().ScreenLayout();

        const Picture idle = Screen();
        run.Press(Px(Metrics().LogicalWidth / 2), Px(64));
        run.RunFrames(1);
        const Box row = Difference(idle, Screen());
        run.MoveTo(Px(Metrics().LogicalWidth / 2), Px(200)); // far: the press is no tap
        run.Release(Px(Metrics().LogicalWidth / 2), Px(200));
        run.Screens().library.ScrollOffset = 0;
        run.RunFrames(20);
        ASSERT_FALSE(row.Empty());
        EXPECT_GE(row.Height(), least);
        EXPECT_EQ(row.Width(), run.ScreenWidth());

        const Picture before = Screen();
        run.Press(Px(layout.rightButtonX + layout.buttonWidth / 2), Px(layout.buttonRowY + layout.buttonHeight / 2));
        run.RunFrames(1);
        const Box button = Difference(before, Screen());
        run.Release(0, 0);
        ASSERT_FALSE(button.Empty());
        EXPECT_GE(button.Height(), least);
        EXPECT_GE(button.Width(), least);

        run.RunFrames(2);
        PlayFirstRow();
        run.RunFrames(10);
        const Picture playing = Screen();
        const Surface& pause = run.App().LoadedSkin().pause;
        run.Press(layout.playXPx + pause.Width() / 2, layout.controlRowYPx + pause.Height() / 2);
        run.RunFrames(1);
        const Box control = Difference(playing, Screen());
        ASSERT_FALSE(control.Empty());
        EXPECT_GE(control.Height(), least);
        EXPECT_GE(control.Width(), least);
    }
}

// A turned panel shows the same picture as an upright panel of the turned
// size: all of it, at 90 and at 270 degrees.
TEST_F(DisplayTest, ATurnedPanelShowsTheWholePicture)
{
    Album(3);
    Run(640, 480, 0);
    const Picture upright = Screen();
    const int32_t statusBar = 16 * Metrics().PixelScale; // the clock may have moved on between the runs
    for (const int32_t rotation : { 90, 270 }) {
        SCOPED_TRACE(rotation);
        Run(480, 640, rotation);
        const Picture turned = Screen();
        ASSERT_EQ(turned.width, upright.width);
        ASSERT_EQ(turned.height, upright.height);
        int32_t differing = 0;
        for (int32_t y = statusBar; y < turned.height; ++y)
            for (int32_t x = 0; x < turned.width; ++x)
                differing += turned.At(x, y) != upright.At(x, y);
        EXPECT_EQ(differing, 0);
    }
}

// A turn in the middle of a slide or of the card's flip ends the motion
// where it was going, drawn at the new size.
TEST_F(DisplayTest, ATurnDuringASlideOrAFlipLandsWhereItWasGoing)
{
    Album(3);
    HeadlessRun& run = Run(480, 640);
    run.Tap(Px(120), Px(64)); // the slide to the now-playing screen begins
    ASSERT_TRUE(run.Screens().Sliding());
    ASSERT_TRUE(run.ChangePanel(480, 640, 90));
    EXPECT_FALSE(run.Screens().Sliding());
    run.RunFrames(4);
    EXPECT_EQ(run.Screens().state, ScreenState::NowPlaying);

    run.Tap(Px(Metrics().LogicalWidth - 20), Px(25)); // the flip to the track list
    ASSERT_TRUE(run.App().NowPlaying()->Flipping());
    ASSERT_TRUE(run.ChangePanel(480, 640, 0));
    EXPECT_FALSE(run.App().NowPlaying()->Flipping());
    run.RunFrames(4);
    EXPECT_TRUE(run.App().NowPlaying()->listFace);
    EXPECT_EQ(run.App().Display().FrameWidth(), 480);
    EXPECT_EQ(Metrics().LogicalWidth, 240);
}

TEST_F(DisplayTest, ATurnWhilePlayingKeepsTheTrackThePositionAndTheSettings)
{
    Album(3);
    HeadlessRun& run = Run(480, 640);
    PlayFirstRow();
    run.Tap(Px(Metrics().LogicalWidth - 20), Px(25)); // the list face
    ASSERT_TRUE(run.App().NowPlaying()->listFace);
    AdvancePlaying(1500);
    Player& player = *run.App().MainPlayer();
    const std::u16string track = player.GetPath();
    const int32_t position = player.GetPosition();
    ASSERT_GT(position, 1000);
    const std::string settings = run.Settings().Serialise();

    // Turned on its side, back, then the window of a tall phone's size.
    const struct {
        int32_t width, height, rotation, screenWidth, scale, logicalWidth;
    } steps[] = { { 480, 640, 90, 640, 2, 320 }, { 480, 640, 0, 480, 2, 240 }, { 720, 1440, 0, 720, 3, 240 } };
    int32_t last = position;
    for (const auto& step : steps) {
        SCOPED_TRACE(
            std::to_string(step.width) + "x" + std::to_string(step.height) + "@" + std::to_string(step.rotation));
        ASSERT_TRUE(run.ChangePanel(step.width, step.height, step.rotation));
        AdvancePlaying(300);
        EXPECT_FALSE(run.App().Loop().QuitReceived());
        EXPECT_EQ(Metrics().ScreenWidth, step.screenWidth);
        EXPECT_EQ(Metrics().PixelScale, step.scale);
        EXPECT_EQ(Metrics().LogicalWidth, step.logicalWidth);
        EXPECT_EQ(run.App().Display().FrameWidth(), step.width);
        EXPECT_EQ(player.GetState(), PlayerState::Playing);
        EXPECT_EQ(player.GetPath(), track);
        EXPECT_GE(player.GetPosition(), last);
        last = player.GetPosition();
        EXPECT_EQ(run.Screens().state, ScreenState::NowPlaying);
        EXPECT_TRUE(run.App().NowPlaying()->listFace);
        EXPECT_EQ(run.Settings().Serialise(), settings);
    }
    // Drawn and laid out at the new size: the list's second row under a
    // finger plays it, the back button leads to the album.
    const int32_t rowY
        = run.App().NowPlaying()->trackListOffset + run.App().ScreenLayout().headerHeightPx / 3 + 32 + 28 + 14;
    run.Tap(Px(Metrics().LogicalWidth / 2), Px(rowY));
    EXPECT_EQ(run.App().NowPlaying()->currentIndex, 1);
    EXPECT_NE(player.GetPath(), track);
    run.Tap(Px(10), Px(25));
    run.RunFrames(12);
    EXPECT_EQ(run.Screens().state, ScreenState::Album);
    EXPECT_EQ(run.Screens().library.AlbumCount(), 3);
}

} // namespace
