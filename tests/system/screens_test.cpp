// The whole program in this process on the memory display and a virtual
// clock: what a user sees on the folder and album screens, checked by pixels
// and text extents. The skin is made here from plain pictures, so every
// colour on screen is known.

#include "app/HeadlessRun.h"
#include "app/Settings.h"
#include "graphics/Blit.h"
#include "graphics/Text.h"
#include "platform/ControlSocket.h"
#include "platform/Paths.h"
#include "platform/Types.h"
#include "ui/NowPlaying.h"

#include "../graphics/image_fixture.h"
#include "../support/TestFolders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

using namespace tolvo;
namespace fs = std::filesystem;

namespace {

constexpr test::Rgba ListGrey { 200, 200, 200, 255 }; // the list background, as the text's own background
const Pixel ListPixel = TextPixel(0xC8C8C8);

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void WritePng(
    const fs::path& path, int width, int height, std::function<test::Rgba(int, int)> pixel, bool alpha = false)
{
    WriteBytes(path, test::EncodePng(width, height, alpha, pixel));
}

// Where the ink of a text is: the box around every pixel of a band that
// differs from the background.
struct InkBox {
    int32_t left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;
    bool Empty() const { return right < 0; }
};

class ScreensTest : public ::testing::Test {
protected:
    ScreensTest()
    {
        // The skin: a plain grey list background, buttons with a keyed
        // magenta corner, an invisible status strip.
        const fs::path gfx = program_ / "gfx";
        WritePng(gfx / "pbg.png", 4, 4, [](int, int) { return ListGrey; });
        WritePng(gfx / "stbutton.png", 210, 36, [](int x, int y) {
            return x % 70 == 0 && y == 0 ? test::Rgba { 255, 0, 255, 255 } : test::Rgba { 40, 90, 160, 255 };
        });
        WritePng(
            gfx / "system.png", 190, 16,
            [](int, int) {
                return test::Rgba { 0, 0, 0, 0 };
            },
            true);
        WritePng(gfx / "sttopbar.png", 24, 10, [](int, int) { return test::Rgba { 20, 20, 20, 255 }; });
        WritePng(gfx / "stvtopbar.png", 48, 20, [](int, int) { return test::Rgba { 20, 20, 20, 255 }; });
        environment_.Set("XDG_MUSIC_DIR", (root_ / "no-music").string());
    }

    void Album(const std::string& name, const std::vector<std::string>& files)
    {
        fs::create_directories(root_ / name);
        for (const std::string& file : files)
            std::ofstream(root_ / name / fs::u8path(file)) << "x";
    }

    HeadlessRun& Run(const std::string& album, int32_t width, int32_t height, int32_t rotation = 0)
    {
        HeadlessRunConfig config;
        config.panelWidth = width;
        config.panelHeight = height;
        config.rotation = rotation;
        config.folder = (root_ / album).string();
        config.programFolder = program_.string();
        config.stateFolder = (root_ / "state").string();
        run_ = std::make_unique<HeadlessRun>(config);
        EXPECT_TRUE(run_->Start());
        return *run_;
    }

    // Titles drawn, a few frames composed (the screen has faded in, the
    // bars reach their opacity).
    void Settle()
    {
        run_->App().Titles().WaitUntilIdle();
        run_->RunFrames(5);
    }

    InkBox Ink(int32_t x0, int32_t y0, int32_t x1, int32_t y1, Pixel background) const
    {
        InkBox box;
        for (int32_t y = y0; y < y1; ++y)
            for (int32_t x = x0; x < x1; ++x)
                if (run_->ScreenPixel(x, y) != background) {
                    box.left = std::min(box.left, x);
                    box.right = std::max(box.right, x);
                    box.top = std::min(box.top, y);
                    box.bottom = std::max(box.bottom, y);
                }
        return box;
    }

    int32_t TextWidth(int32_t height, int32_t weight, std::u16string_view text) const
    {
        int32_t width = 0, lineHeight = 0;
        MeasureText(height, weight, text, width, lineHeight);
        return width;
    }

    test::TempFolder root_ { "screens_test" };
    fs::path program_ = root_ / "bin";
    test::ScopedEnvironment environment_;
    std::unique_ptr<HeadlessRun> run_;
};

TEST_F(ScreensTest, AlbumHeadingAndRowsWhereTheyBelong)
{
    Album("Album", { "01 Alpha.mp3", "02 Beta.ogg", "03 Gamma.mp2", "notes.txt" });
    for (const int32_t scale : { 1, 2 }) {
        SCOPED_TRACE(scale);
        HeadlessRun& run = Run("Album", 240 * scale, 320 * scale);
        Settle();
        const int32_t width = run.ScreenWidth();
        // The heading: the path and the count, centred, 25 units down.
        const InkBox headingInk = Ink(0, 16 * scale, width, 25 * scale + 28 * scale, ListPixel);
        ASSERT_FALSE(headingInk.Empty());
        // The path is the test folder's, as long as TMPDIR makes it: a heading
        // wider than its box takes two lines around the same middle.
        if (headingInk.bottom - headingInk.top <= 15 * scale) { // one line: centred in the box
            EXPECT_GE(headingInk.top, 25 * scale - scale);
            EXPECT_LE(headingInk.bottom, 25 * scale + 15 * scale);
            const int32_t middle = (headingInk.left + headingInk.right) / 2;
            EXPECT_NEAR(middle, (width - 10 * scale) / 2, 3 * scale);
        } else {
            EXPECT_NEAR((headingInk.top + headingInk.bottom) / 2, 25 * scale + 7 * scale, 4 * scale);
        }
        // Each file row: its name from 6 units in, one row under the heading.
        const char16_t* names[] = { u"01 Alpha.mp3", u"02 Beta.ogg", u"03 Gamma.mp2" };
        for (int k = 0; k < 3; ++k) {
            const int32_t top = 25 * scale + 28 * scale * (k + 1);
            const InkBox row = Ink(0, top, width, top + 28 * scale, ListPixel);
            ASSERT_FALSE(row.Empty()) << k;
            EXPECT_NEAR(row.left, 6 * scale, 2 * scale) << k;
            EXPECT_NEAR(row.right + 1, 6 * scale + TextWidth(14 * scale, 500, names[k]), 2 * scale) << k;
            EXPECT_LT(row.bottom, top + 14 * scale + scale) << k;
        }
        const int32_t after = 25 * scale + 28 * scale * 4;
        EXPECT_TRUE(Ink(0, after, width, after + 28 * scale, ListPixel).Empty()); // no fourth row
    }
}

TEST_F(ScreensTest, TheTitleThreadDrawsRowsAsTheListScrolls)
{
    std::vector<std::string> files;
    for (int k = 0; k < 300; ++k)
        files.push_back("Song " + std::to_string(1000 + k) + ".mp3");
    Album("Big", files);
    HeadlessRun& run = Run("Big", 240, 320);
    Settle();
    BrowseScreens& screens = run.Screens();
    EXPECT_GE(run.App().Titles().PassesFinished(), 1u);
    EXPECT_LT(screens.library.ScrollLimit, 0);
    screens.library.ScrollOffset = screens.library.ScrollLimit; // the list at its end
    run.RunFrames(1); // the picture's window moves: new rows are asked for
    Settle(); // and drawn
    // The last row (index 299) ends just below the middle, the background under it.
    const int32_t lastTop = 25 + 28 * 300 + screens.library.ScrollOffset;
    ASSERT_EQ(lastTop, 160 + 25);
    const InkBox last = Ink(0, lastTop, 240, lastTop + 28, ListPixel);
    ASSERT_FALSE(last.Empty());
    EXPECT_NEAR(last.right + 1, 6 + TextWidth(14, 500, u"Song 1299.mp3"), 2);
    EXPECT_TRUE(Ink(0, lastTop + 28, 240, 265, ListPixel).Empty());
}

TEST_F(ScreensTest, EmptyAlbumSaysSo)
{
    Album("Empty", { "cover.jpg", "readme.txt" });
    HeadlessRun& run = Run("Empty", 240, 320);
    Settle();
    const InkBox label = Ink(0, 55, 240, 55 + 20, ListPixel);
    ASSERT_FALSE(label.Empty());
    EXPECT_NEAR(label.left, 8, 2);
    EXPECT_NEAR(label.right + 1, 8 + TextWidth(15, 400, u"no music here."), 2);
    EXPECT_EQ(run.App().Titles().PassesFinished(), 0u); // no file: the thread is not woken
}

TEST_F(ScreensTest, StatusBarClockAndBattery)
{
    Album("Album", { "a.mp3" });
    fs::create_directories(root_ / "state");
    std::ofstream(root_ / "state" / "settings.ini") << "[Software\\Drelm\\Kambra]\nTimeFormat=sz:'12:34'\n";
    HeadlessRun& run = Run("Album", 240, 320);
    Settle();
    // The clock, centred in the 16-unit band.
    const Pixel band = Blend(ListPixel, 0, 15);
    const InkBox clock = Ink(80, 0, 160, 16, band);
    ASSERT_FALSE(clock.Empty());
    EXPECT_NEAR((clock.left + clock.right + 1) / 2, 120, 2);
    EXPECT_NEAR(clock.right + 1 - clock.left, TextWidth(13, 400, u"12:34"), 2);

    const struct {
        uint8_t percent, powerFlag;
        bool filled;
        Pixel colour;
        int32_t width;
    } cases[] = {
        { 50, 0, true, PackRgb(230, 230, 230), 7 },
        { 20, 0, true, PackRgb(230, 0, 0), 3 },
        { 100, 1, true, PackRgb(0, 230, 20), 14 },
        { 101, 0, false, 0, 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.percent);
        PostMessage(run.App().MainWindow(), WM_BATTERY_STATUS, c.percent, c.powerFlag);
        run.RunFrames(1);
        const int32_t x = 240 - 19;
        const uint32_t alpha = c.powerFlag == 1 ? 32 : 28;
        for (int32_t dx = 0; dx < 16; ++dx) {
            const bool inside = c.filled && dx < c.width;
            EXPECT_EQ(run.ScreenPixel(x + dx, 8), inside ? Blend(band, c.colour, alpha) : band) << dx;
        }
        EXPECT_EQ(run.ScreenPixel(x + 1, 4), band); // the fill is rows 5..10
        EXPECT_EQ(run.ScreenPixel(x + 1, 11), band);
    }
}

TEST_F(ScreensTest, LeavingTheAlbumSlidesTheFolderScreenInFromTheLeft)
{
    Album("Music/Album", { "01 One.mp3", "02 Two.mp3" });
    fs::create_directories(root_ / "Music/Other");
    HeadlessRun& run = Run("Music/Album", 240, 320);
    Settle();
    std::vector<Pixel> before(240 * 320);
    for (int32_t y = 0; y < 320; ++y)
        for (int32_t x = 0; x < 240; ++x)
            before[y * 240 + x] = run.ScreenPixel(x, y);
    BrowseScreens& screens = run.Screens();
    std::vector<Pixel> middle;
    screens.LeaveAlbum();
    EXPECT_EQ(screens.state, ScreenState::Folders); // at once: input goes to the folder screen
    ASSERT_TRUE(screens.Sliding());
    // The slide's fourth step of 15 ms.
    run.TestClock().Advance(4 * 15);
    screens.ComposeFrame();
    for (int32_t y = 0; y < 320; ++y)
        for (int32_t x = 0; x < 240; ++x)
            middle.push_back(run.ScreenPixel(x, y));
    // Half way: the album screen's list has moved right by half the width,
    // the folder list comes in left of it with a two-pixel black gap.
    for (int32_t y = 20; y < 260; ++y) {
        for (int32_t x = 0; x < 110; ++x)
            ASSERT_EQ(middle[y * 240 + 120 + x], before[y * 240 + x]) << x << "," << y;
        ASSERT_EQ(middle[y * 240 + 118], 0) << y;
        ASSERT_EQ(middle[y * 240 + 119], 0) << y;
    }
    // The folder list's heading in the left half.
    EXPECT_FALSE([&] {
        for (int32_t y = 25; y < 40; ++y)
            for (int32_t x = 0; x < 118; ++x)
                if (middle[y * 240 + x] != ListPixel)
                    return false;
        return true;
    }());
    run.RunFrames(2); // the slide ends on the drawing timer's frames
    EXPECT_FALSE(screens.Sliding());
    EXPECT_TRUE(run.App().Loop().TimerRunning(run.App().MainWindow(), AnimationTimer));
    std::u16string music;
    HostToDevicePath((root_ / "Music").string(), music);
    EXPECT_EQ(screens.library.FolderList, (PathList { music, u"\\Album", u"\\Other" }));
}

TEST_F(ScreensTest, TheNowPlayingPanelComesInWithTheSlideAndGoesBackOut)
{
    Album("Album", { "a.mp3" });
    HeadlessRun& run = Run("Album", 240, 320);
    Settle();
    BrowseScreens& screens = run.Screens();
    std::vector<int32_t> panel;
    screens.Hooks().nowPlayingPanel = [&](int32_t x) { panel.push_back(x); };
    // The panel's place at each 15 ms step, and half way between two steps.
    const auto steps = [&] {
        panel.clear();
        for (int k = 1; k <= 8; ++k) {
            run.TestClock().Advance(7);
            screens.ComposeFrame();
            run.TestClock().Advance(8);
            screens.ComposeFrame();
        }
        EXPECT_FALSE(screens.Sliding());
        std::vector<int32_t> onSteps;
        for (size_t k = 1; k < panel.size(); k += 2)
            onSteps.push_back(panel[k]);
        return onSteps;
    };
    screens.SlideToNowPlaying();
    EXPECT_EQ(steps(), (std::vector<int32_t> { 212, 182, 152, 122, 92, 62, 32, 0 }));
    EXPECT_EQ(panel[0], 228); // 7/15 of the first step
    screens.SlideBackToAlbum();
    EXPECT_EQ(steps(), (std::vector<int32_t> { 30, 60, 90, 120, 150, 180, 210, 240 }));
    EXPECT_TRUE(run.App().Loop().TimerRunning(run.App().MainWindow(), AnimationTimer));
}

TEST_F(ScreensTest, QuitDialogShowsTheQuestionAndItsButtons)
{
    Album("Album", { "a.mp3" });
    HeadlessRun& run = Run("Album", 240, 320);
    Settle();
    run.Screens().quitDialog = QuitDialogShown;
    run.RunFrames(1);
    const Layout& layout = run.App().ScreenLayout();
    ASSERT_EQ(layout.buttonWidth, 70);
    // Both dialog buttons in the button colour at alpha 25 over the bar.
    for (const int32_t x : { layout.dialogLeftX, layout.dialogRightX }) {
        const Pixel inside = run.ScreenPixel(x + 3, layout.buttonRowY + 3);
        EXPECT_NE(inside, run.ScreenPixel(x - 3, layout.buttonRowY + 3)) << x;
    }
    // "Quit" and " ?" centred together above them.
    const int32_t qy = layout.controlBarY - 15;
    const InkBox question = Ink(0, qy, 240, qy + 15, run.ScreenPixel(2, qy + 2));
    ASSERT_FALSE(question.Empty());
    EXPECT_NEAR((question.left + question.right + 1) / 2, 120, 4);
}

TEST_F(ScreensTest, ASquareScreenUsesItsWholeWidth)
{
    Album("Album", { "01 Alpha.mp3" });
    HeadlessRun& run = Run("Album", 320, 320);
    Settle();
    const Layout& layout = run.App().ScreenLayout();
    EXPECT_EQ(layout.rightButtonX, 320 - 70 - 10);
    EXPECT_EQ(layout.controlBarY, 270);
    const InkBox row = Ink(0, 25 + 28, 320, 25 + 56, ListPixel);
    ASSERT_FALSE(row.Empty());
    EXPECT_NEAR(row.left, 6, 2);
    EXPECT_NE(run.ScreenPixel(layout.rightButtonX + 3, layout.buttonRowY + 3), ListPixel); // the Quit button
    EXPECT_NE(run.ScreenPixel(315, layout.controlBarY + 40), ListPixel); // the bar reaches the right edge
}

TEST_F(ScreensTest, ATurnedPanelShowsTheScreenUpright)
{
    Album("Album", { "01 Alpha.mp3" });
    HeadlessRun& run = Run("Album", 240, 320, 90);
    Settle();
    ASSERT_EQ(run.ScreenWidth(), 320);
    ASSERT_EQ(run.ScreenHeight(), 240);
    const InkBox row = Ink(0, 25 + 28, 320, 25 + 56, ListPixel);
    ASSERT_FALSE(row.Empty());
    EXPECT_NEAR(row.left, 6, 2);
    EXPECT_NEAR(row.right + 1, 6 + TextWidth(14, 500, u"01 Alpha.mp3"), 2);
    const Layout& layout = run.App().ScreenLayout();
    EXPECT_EQ(layout.controlBarY, 190);
    EXPECT_EQ(layout.rightButtonX, 320 - 70 - 10);
    EXPECT_NE(run.ScreenPixel(layout.rightButtonX + 3, layout.buttonRowY + 3), ListPixel); // the Quit button
    EXPECT_NE(run.ScreenPixel(315, layout.controlBarY + 40), ListPixel); // the bar spans the landscape screen
}

TEST_F(ScreensTest, NowPlayingVolumeAndProgressBars)
{
    // Bars of plain colours with a keyed corner: empty blue, full red, a green knob.
    const fs::path gfx = program_ / "gfx";
    const auto keyed = [](test::Rgba colour) {
        return [colour](int x, int y) { return x == 0 && y == 0 ? test::Rgba { 255, 0, 255, 255 } : colour; };
    };
    WritePng(gfx / "pbaroff.png", 100, 6, keyed({ 0, 0, 255, 255 }));
    WritePng(gfx / "pbaron.png", 100, 6, keyed({ 255, 0, 0, 255 }));
    WritePng(gfx / "pbarbutton.png", 8, 8, keyed({ 0, 255, 0, 255 }));
    WritePng(gfx / "pbarsoff.png", 100, 4, keyed({ 0, 0, 255, 255 }));
    WritePng(gfx / "pbarson.png", 100, 4, keyed({ 255, 0, 0, 255 }));
    Album("Album", { "a.mp3" });
    HeadlessRun& run = Run("Album", 240, 320);
    Settle();
    run.Screens().state = ScreenState::NowPlaying;
    NowPlayingScreen& panel = *run.App().NowPlaying();
    const Layout& layout = run.App().ScreenLayout();
    ASSERT_EQ(layout.volumeBarX, 70);
    ASSERT_EQ(layout.volumeKnobY, 307);
    const Pixel green = PackRgb(0, 255, 0);

    // Volume: the fill is volume * width / 255; the knob is centred on its end.
    struct Volume {
        uint32_t volume;
        int32_t knobX;
        bool filledAt100; // the bar at x 100 shows the full colour
    };
    for (const Volume& v : { Volume { 0, 66, false }, Volume { 255, 166, true }, Volume { 128, 116, true } }) {
        SCOPED_TRACE(v.volume);
        panel.view.volume = v.volume;
        run.RunFrames(1);
        EXPECT_EQ(panel.KnobX(), v.knobX);
        EXPECT_EQ(run.ScreenPixel(v.knobX + 1, 309), green);
        const Pixel atStart = run.ScreenPixel(76, 312);
        const Pixel atEnd = run.ScreenPixel(165, 312);
        EXPECT_EQ(run.ScreenPixel(100, 312) == atEnd, !v.filledAt100 || v.volume == 255);
        EXPECT_EQ(atStart == atEnd, v.volume == 0 || v.volume == 255);
    }

    // Progress, in the overlay: position * width / duration, never past the bar.
    panel.overlayWanted = true;
    run.RunFrames(7);
    ASSERT_EQ(layout.progressBarX, 70);
    const int32_t y = layout.progressBarY + 1;
    struct Progress {
        int32_t position, duration;
        int32_t filledTo; // last full column, -1: none
    };
    for (const Progress& p :
        { Progress { 50, 100, 119 }, Progress { 150, 100, 169 }, Progress { 30, 0, -1 }, Progress { 0, 100, -1 } }) {
        SCOPED_TRACE(std::to_string(p.position) + "/" + std::to_string(p.duration));
        panel.view.positionSeconds = p.position;
        panel.view.durationSeconds = p.duration;
        run.RunFrames(1);
        const Pixel empty = run.ScreenPixel(168, y);
        const Pixel outside = run.ScreenPixel(172, y);
        if (p.filledTo < 0) {
            EXPECT_EQ(run.ScreenPixel(72, y), empty);
            continue;
        }
        EXPECT_NE(run.ScreenPixel(72, y), run.ScreenPixel(p.filledTo + 1 < 170 ? p.filledTo + 1 : 172, y));
        EXPECT_EQ(run.ScreenPixel(p.filledTo, y), run.ScreenPixel(72, y));
        EXPECT_EQ(run.ScreenPixel(170, y), outside); // nothing drawn beyond the bar
    }
}

} // namespace

namespace {

// A name of exactly `length` units: words of a few letters, so that it can wrap.
std::string LongName(size_t length, char first)
{
    std::string name;
    for (int k = 0; name.size() < length; ++k)
        name += std::string(1, static_cast<char>(first + k % 20)) + "orem ipsum ";
    name.resize(length);
    while (name.back() == ' ')
        name.back() = 'x';
    return name;
}

// The pixels of a rectangle that are not the background.
std::vector<std::pair<int32_t, int32_t>> InkIn(
    HeadlessRun& run, int32_t x0, int32_t y0, int32_t x1, int32_t y1, std::function<bool(Pixel)> isInk)
{
    std::vector<std::pair<int32_t, int32_t>> ink;
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x)
            if (isInk(run.ScreenPixel(x, y)))
                ink.emplace_back(x, y);
    return ink;
}

} // namespace

// Names of 200 characters stay in their boxes on every screen: the heading
// under the status bar and above the first row, the file and folder rows
// in their rows (ending in an ellipsis), the now-playing lines between the
// corner buttons in the header strip, the track titles in their rows.
TEST_F(ScreensTest, LongNamesStayInTheirBoxes)
{
    // Names of up to 200 characters, as many as a path under this test's
    // folder can hold (a long TMPDIR leaves less room; every name still
    // overflows its box many times over).
    std::u16string rootPath;
    ASSERT_TRUE(HostToDevicePath(root_.Path().string(), rootPath));
    const size_t room
        = std::min<size_t>(200, tolvo::MaxPath - 1 - rootPath.size() - std::string("\\sub\\a.mp3").size());
    ASSERT_GE(room, 100u) << "TMPDIR leaves too little room for long names";
    const std::string longFolder = LongName(room, 'A');
    Album(longFolder, { "a.mp3" });
    std::vector<std::string> files;
    for (char c : { 'B', 'C', 'D' })
        files.push_back(LongName(room - 4, c) + ".mp3");
    Album("L", files);
    fs::create_directories(root_ / LongName(room, 'E') / "sub");
    for (const int32_t scale : { 1, 2, 3 }) {
        SCOPED_TRACE(scale);
        const int32_t width = 240 * scale;
        const auto listInk = [](Pixel p) { return p != ListPixel; };

        // The heading of the long folder: in its band, never under the status bar.
        HeadlessRun& heading = Run(longFolder, width, 320 * scale);
        Settle();
        const auto headingInk = InkIn(heading, 0, 16 * scale, width, 53 * scale + 28 * scale, listInk);
        ASSERT_FALSE(headingInk.empty());
        for (const auto& [x, y] : headingInk) {
            if (y >= 53 * scale)
                continue; // the album's one row
            EXPECT_LT(x, width - 10) << x << "," << y;
        }
        const StatusBarState& status = heading.App().StatusBar();
        const int32_t freeFrom = (status.operatorX + 2) * scale + status.operatorText.Width();
        const int32_t freeTo = (width - status.clockText.Width()) / 2 - 2 * scale;
        ASSERT_LT(freeFrom, freeTo);
        const Pixel band = heading.ScreenPixel(freeFrom, 15 * scale);
        EXPECT_TRUE(InkIn(heading, freeFrom, 0, freeTo, 16 * scale, [&](Pixel p) { return p != band; }).empty());

        // File rows: one line each, from 6 units in to 6 units short of the edge.
        HeadlessRun& rows = Run("L", width, 320 * scale);
        Settle();
        for (int32_t k = 0; k < 3; ++k) {
            const int32_t top = (53 + 28 * k) * scale;
            const auto ink = InkIn(rows, 0, top, width, top + 28 * scale, listInk);
            ASSERT_FALSE(ink.empty()) << k;
            for (const auto& [x, y] : ink) {
                EXPECT_GE(x, 6 * scale - 1) << k;
                EXPECT_LT(x, width - 6 * scale) << k;
                EXPECT_LT(y, top + 16 * scale) << k; // the upper half: a single line
            }
        }

        // Folder rows: the long one ends before the arrow column.
        rows.Screens().LeaveAlbum();
        Settle();
        const ListGeometry folders = rows.Screens().FolderGeometry();
        const int32_t arrowX = (240 - 5) * scale - rows.App().LoadedSkin().subfolderArrow.Width();
        for (int32_t k = 1; k < folders.count; ++k) {
            const int32_t top = folders.RowTopPx(k, 0);
            for (const auto& [x, y] : InkIn(rows, 0, top, arrowX, top + 28 * scale, listInk))
                EXPECT_LT(x, arrowX - 3 * scale) << k;
        }

        // The now-playing header: white lines between the corner buttons, in the strip.
        rows.Screens().state = ScreenState::NowPlaying;
        NowPlayingScreen& panel = *rows.App().NowPlaying();
        const std::u16string tag = FromUtf8(LongName(200, 'F'));
        panel.RenderInfoLines(tag, tag, tag);
        rows.RunFrames(2);
        const auto white = [](Pixel p) { return (p >> 11) > 16; }; // bright red: the text, not the strip
        const auto header = InkIn(rows, 0, 16 * scale, width, 120 * scale, white);
        ASSERT_FALSE(header.empty());
        for (const auto& [x, y] : header) {
            EXPECT_GE(x, 37 * scale) << x << "," << y;
            EXPECT_LT(x, width - 37 * scale) << x << "," << y;
            EXPECT_LT(y, (16 + 43) * scale) << x << "," << y;
        }

        // The track list: each title in its row, left of the duration.
        std::u16string first;
        HostToDevicePath((root_ / "L" / files[0]).string(), first);
        panel.LoadTrackList(first, false, rows.App().TagReader());
        panel.listFace = true;
        rows.RunFrames(2);
        const ListGeometry tracks = panel.TrackRows(panel.TrackCount());
        for (int32_t k = 0; k < 3; ++k) {
            const int32_t top = tracks.RowTopPx(k, panel.trackListOffset);
            const auto ink = InkIn(rows, 35 * scale, top, width - 33 * scale, top + 28 * scale, white);
            ASSERT_FALSE(ink.empty()) << k;
            for (const auto& [x, y] : ink)
                EXPECT_LT(x, width - 33 * scale - scale) << k;
        }
        // Nothing of the titles above the first row or below the last.
        const int32_t listTop = tracks.RowTopPx(0, panel.trackListOffset);
        const int32_t listBottom = tracks.RowTopPx(3, panel.trackListOffset);
        EXPECT_TRUE(InkIn(rows, 35 * scale, listTop - 6 * scale, width, listTop, white).empty());
        EXPECT_TRUE(InkIn(rows, 0, listBottom, width, listBottom + 20 * scale, white).empty());
    }
}

// "Up" climbs to the places that hold music (the music folder and home
// here), not to the file system's root; a place opens like any folder.
TEST_F(ScreensTest, UpLeadsToThePlacesThatHoldMusic)
{
    const fs::path home = root_ / "home" / "me";
    Album("home/me/Music/Album", { "a.mp3" });
    fs::create_directories(home / "Documents");
    environment_.Set("HOME", home.string());
    environment_.Set("XDG_MUSIC_DIR", (home / "Music").string());
    std::u16string music, homeDevice;
    HostToDevicePath((home / "Music").string(), music);
    HostToDevicePath(home.string(), homeDevice);

    HeadlessRun& run = Run("home/me/Music/Album", 240, 320);
    Settle();
    BrowseScreens& screens = run.Screens();
    screens.LeaveAlbum();
    ASSERT_EQ(screens.library.FolderList, (PathList { music, u"\\Album" }));
    screens.GoUp(); // the music folder is a place: up is the places
    ASSERT_EQ(Program().BrowsePath, u"\\");
    ASSERT_EQ(screens.library.FolderList, (PathList { u"\\", music, homeDevice }));
    Settle();
    // The heading reads "Places", the rows the places in the user's form.
    const int32_t headingWidth = TextWidth(15, 700, u"Places");
    const InkBox heading = Ink(0, 16, 240, 53, ListPixel);
    ASSERT_FALSE(heading.Empty());
    EXPECT_NEAR(heading.right + 1 - heading.left, headingWidth, 3);
    const InkBox musicRow = Ink(0, 53, 200, 81, ListPixel);
    ASSERT_FALSE(musicRow.Empty());
    EXPECT_NEAR(musicRow.right + 1 - musicRow.left, TextWidth(14, 500, u"~/Music"), 3);
    // A tap on the heading does nothing; on home's arrow it goes in.
    run.Tap(100, 30);
    EXPECT_EQ(screens.state, ScreenState::Folders);
    EXPECT_EQ(Program().BrowsePath, u"\\");
    run.Tap(230, 53 + 28 + 14);
    EXPECT_EQ(Program().BrowsePath, homeDevice);
    EXPECT_EQ(screens.library.FolderList.size(), 3u); // Documents, Music
    screens.GoUp();
    EXPECT_EQ(Program().BrowsePath, u"\\");
}

// A fling runs at the display's rate: frames every 16 ms, the list at the
// offsets of the kinetic steps on each 67 ms step and between two steps'
// offsets in the frames between them; when it has stopped and the screen
// has settled, the drawing timer rests.
TEST_F(ScreensTest, AFlingMovesAtTheDisplaysRateThroughTheStepsOffsets)
{
    std::vector<std::string> files;
    for (int k = 0; k < 200; ++k)
        files.push_back("Song " + std::to_string(1000 + k) + ".mp3");
    Album("Big", files);
    HeadlessRun& run = Run("Big", 240, 320);
    Settle();
    BrowseScreens& screens = run.Screens();
    const Application& app = run.App();
    // A quick flick upward, released while moving.
    run.Press(120, 250);
    for (int32_t y = 230; y >= 110; y -= 20) {
        run.Advance(10);
        run.MoveTo(120, y);
    }
    run.Release(120, 110);
    const Fling start = run.App().Touch()->CurrentFling();
    ASSERT_NE(start.distance, 0);
    // The steps the kinetic model takes from here.
    ScrollList model { screens.library.ScrollOffset, screens.library.ScrollLimit, false };
    Fling fling = start;
    std::vector<int32_t> steps { model.offset };
    while (FlingStep(model, fling, false, 320))
        steps.push_back(model.offset);
    ASSERT_GT(steps.size(), 5u);

    std::vector<int32_t> seen { screens.library.ScrollOffset };
    const uint64_t composedBefore = app.ComposedFrames();
    int between = 0;
    for (int ms = 0; ms < 2000; ms += 4) {
        run.Advance(4);
        const int32_t offset = screens.library.ScrollOffset;
        if (offset != seen.back())
            seen.push_back(offset);
        const double drawn = screens.DrawnScrollOffset();
        if (drawn != offset) {
            ++between;
            const int32_t from = seen.size() >= 2 ? seen[seen.size() - 2] : seen.back();
            EXPECT_LE(std::min<double>(from, offset), drawn);
            EXPECT_GE(std::max<double>(from, offset), drawn);
        }
    }
    EXPECT_EQ(seen, steps); // each step where the model puts it, none left out
    EXPECT_GT(between, 10);
    // While it moved (about 67 ms a step) frames came every 16 ms.
    const double movingMs = 67.0 * (steps.size() - 1);
    EXPECT_GE(double(app.ComposedFrames() - composedBefore), movingMs / 16 * 0.9);
}

// The credit line rests for 60 steps, drifts left half a unit a step until
// half of it is hidden, and then costs nothing: the drawing timer rests.
TEST_F(ScreensTest, TheCreditLineDriftsThenTheScreenRests)
{
    Album("Album", { "a.mp3" });
    HeadlessRun& run = Run("Album", 240, 320);
    Settle();
    BrowseScreens& screens = run.Screens();
    const WindowHandle window = run.App().MainWindow();
    run.RunFrames(50);
    EXPECT_GT(screens.bannerPosition, 0);
    EXPECT_TRUE(run.App().Loop().TimerRunning(window, AnimationTimer)); // waiting for the drift
    run.RunFrames(40);
    EXPECT_LT(screens.bannerPosition, -10);
    run.RunFrames(300);
    EXPECT_EQ(screens.bannerPosition, -120);
    run.RunFrames(20);
    EXPECT_FALSE(run.App().Loop().TimerRunning(window, AnimationTimer));
    const uint64_t composed = run.App().ComposedFrames();
    run.RunFrames(200);
    EXPECT_EQ(run.App().ComposedFrames(), composed);
}
