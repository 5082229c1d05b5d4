#include "ui/ListSurface.h"
#include "ui/TitleThread.h"

#include "graphics/Text.h"

#include "../graphics/display_test_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>

using namespace tolvo;

namespace {

// A background whose every pixel tells where it came from.
Surface CodedBackground(int32_t width, int32_t height)
{
    Surface s;
    s.Resize(width, height);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            s.Row(y)[x] = static_cast<Pixel>(1 + y * width + x);
    return s;
}

Surface Solid(int32_t width, int32_t height, Pixel key, Pixel ink)
{
    Surface s;
    s.Resize(width, height);
    s.Fill(ink);
    s.Row(0)[0] = key; // the key colour of a keyed blit
    return s;
}

TEST(ListSurfaceTest, TheWindowShowsWhatTheWholeStretchedPictureWould)
{
    const Surface background = CodedBackground(3, 7);
    const ListRows rows { 100, 40, 5 };
    ListSurface list;
    ASSERT_EQ(list.Create(8, 10, rows, &background, {}), 1);
    ASSERT_EQ(list.FullHeight(), 100 * 5 + 20);
    EXPECT_EQ(list.WindowHeight(), 30);
    Surface whole;
    ASSERT_EQ(ScaleSurface(whole, background, 8, list.FullHeight()), 1);

    // Down the list in steps, back up again, and a jump: every region matches.
    for (int32_t top : { 0, 7, 25, 26, 60, 300, 490, 480, 200, 3, 0, 510 }) {
        Surface region;
        ASSERT_EQ(list.CopyRegion(region, 8, 10, 0, top), 1);
        for (int32_t y = 0; y < 10; ++y)
            for (int32_t x = 0; x < 8; ++x) {
                const Pixel expected = top + y < whole.Height() ? whole.At(x, top + y) : 0;
                ASSERT_EQ(region.At(x, y), expected) << "top " << top << " at " << x << "," << y;
            }
    }
}

TEST(ListSurfaceTest, RowsOutsideThePictureAreBlack)
{
    const Surface background = CodedBackground(2, 2);
    ListSurface list;
    ASSERT_EQ(list.Create(4, 10, { 3, 10, 5 }, &background, {}), 1);
    const struct {
        int32_t top;
        int32_t blackFrom, blackTo; // rows of the region outside the picture
    } cases[] = { { -4, 0, 4 }, { 30, 5, 10 }, { 1000, 0, 10 } };
    for (const auto& c : cases) {
        Surface region;
        ASSERT_EQ(list.CopyRegion(region, 4, 10, 0, c.top), 1);
        for (int32_t y = 0; y < 10; ++y)
            EXPECT_EQ(region.At(1, y) == 0, y >= c.blackFrom && y < c.blackTo) << c.top << " row " << y;
    }
}

TEST(ListSurfaceTest, SizeIsCheckedAndBounded)
{
    ListSurface list;
    const Surface background = CodedBackground(4, 4);
    EXPECT_EQ(list.Create(480, 640, { INT32_MAX / 56 + 1, 0, 56 }, &background, {}), 0); // would overflow
    EXPECT_EQ(list.FullHeight(), 0);
    test::OpenDisplay display(480, 640);
    EXPECT_EQ(list.DrawToFrame(&display.output, 0, 0, 640, BlitCopy, Opaque, 0), 0);

    ASSERT_EQ(list.Create(480, 640, { 10000, 0, 56 }, &background, {}), 1);
    EXPECT_EQ(list.FullHeight(), 10000 * 56 + 1280);
    EXPECT_LE(list.PixelBytes(), size_t { 480 } * 640 * 3 * sizeof(Pixel));
}

TEST(ListSurfaceTest, MovingTheWindowKeepsDrawnRowsAndAsksForTheNewOnes)
{
    test::OpenDisplay display(20, 20);
    int exposed = 0;
    int painted = 0;
    ListSurface list;
    // 50 rows of 10 from y 20; the picture is 540 high, the window 60.
    ASSERT_EQ(list.Create(
                  20, 20, { 50, 20, 10 }, nullptr, [&](Surface&, int32_t, int32_t, int32_t) { ++painted; },
                  [&] { ++exposed; }),
        1);
    EXPECT_EQ(painted, 1);
    const Surface ink = Solid(4, 4, 0, 0x1234);
    std::vector<int32_t> order;
    {
        std::lock_guard lock(list.Mutex());
        for (int32_t row = list.NextRowToDraw(0); row >= 0; row = list.NextRowToDraw(row + 1)) {
            ASSERT_TRUE(list.DrawRow(row, ink, &display.output, 1, 1));
            order.push_back(row);
        }
        EXPECT_FALSE(list.DrawRow(10, ink, &display.output, 1, 1)); // outside the window
        list.Cover(45, 20); // centred: the window becomes 25..84
        EXPECT_EQ(list.WindowTop(), 25);
        EXPECT_EQ(exposed, 1);
        EXPECT_EQ(painted, 2);
        EXPECT_EQ(list.NextRowToDraw(0), 4); // rows 0..3 were kept, 4 reaches into the new part
        list.Cover(30, 50); // covered already: nothing moves
        EXPECT_EQ(exposed, 1);
    }
    EXPECT_EQ(order, (std::vector<int32_t> { 0, 1, 2, 3 }));
    Surface region;
    ASSERT_EQ(list.CopyRegion(region, 20, 10, 0, 50), 1); // row 3 kept its ink
    EXPECT_EQ(region.At(2, 2), 0x1234);
    EXPECT_EQ(region.At(10, 2), 0);
    ASSERT_EQ(list.CopyRegion(region, 20, 10, 0, 60), 1); // row 4 not drawn yet
    EXPECT_EQ(region.At(2, 2), 0);
}

TEST(TitleThreadTest, APassDrawsTheRowsInTheWindowTopToBottom)
{
    test::OpenDisplay display(240, 320);
    std::atomic<uint32_t> quit { 0 };
    TitleThread titles(quit);
    ASSERT_TRUE(titles.Start());
    PathList paths;
    for (int k = 0; k < 500; ++k)
        paths.push_back(u"\\Album\\Track " + std::u16string(1, static_cast<char16_t>(u'A' + k % 26)) + u".mp3");
    ListSurface list;
    Surface background;
    background.Resize(1, 1);
    background.Fill(TextPixel(0xC8C8C8));
    ASSERT_EQ(list.Create(240, 320, { 500, 373, 28 }, &background, {}, [&] { titles.Wake(); }), 1);
    titles.SetRows({ &paths, &list, &display.output, 6, 14, 28 });
    EXPECT_FALSE(titles.Busy());
    {
        // The pass reads its rows under the picture's lock: held here, the
        // pass cannot end before it is looked at.
        std::lock_guard hold(list.Mutex());
        titles.Wake();
        EXPECT_TRUE(titles.Busy()); // rows may arrive until the pass has ended
    }
    titles.WaitUntilIdle();
    EXPECT_FALSE(titles.Busy());
    {
        std::lock_guard lock(list.Mutex());
        EXPECT_EQ(list.NextRowToDraw(0), -1); // every row in the window is drawn
    }
    // Text shows in row 0 (y 373..400 of the picture).
    Surface first;
    list.CopyRegion(first, 240, 28, 0, 373);
    int32_t ink = 0;
    for (int32_t y = 0; y < 28; ++y)
        for (int32_t x = 0; x < 240; ++x)
            ink += first.At(x, y) != TextPixel(0xC8C8C8);
    EXPECT_GT(ink, 20);
    // Scrolling far down exposes new rows; the thread draws them.
    Surface region;
    list.CopyRegion(region, 240, 320, 0, 373 + 400 * 28);
    titles.WaitUntilIdle();
    {
        std::lock_guard lock(list.Mutex());
        EXPECT_EQ(list.NextRowToDraw(0), -1);
    }
    titles.Stop();
    EXPECT_FALSE(titles.Running());
}

// The screen is composed from the list picture while the thread draws into
// it, as every frame does while a long album fills in: each touch of the
// pixels on either side holds the picture's mutex (ThreadSanitizer runs this
// and sees any that does not), and every row still arrives.
TEST(TitleThreadTest, RowsArriveWhileTheScreenIsComposedFromThePicture)
{
    test::OpenDisplay display(240, 320);
    std::atomic<uint32_t> quit { 0 };
    TitleThread titles(quit);
    ASSERT_TRUE(titles.Start());
    PathList paths;
    for (int k = 0; k < 300; ++k)
        paths.push_back(u"\\Album\\Song " + std::u16string(1, static_cast<char16_t>(u'a' + k % 26)) + u".mp3");
    ListSurface list;
    Surface background;
    background.Resize(1, 1);
    background.Fill(TextPixel(0xC8C8C8));
    ASSERT_EQ(list.Create(240, 320, { 300, 0, 28 }, &background, {}, [&] { titles.Wake(); }), 1);
    titles.SetRows({ &paths, &list, &display.output, 6, 14, 28 });
    titles.Wake();
    Surface frame;
    for (int32_t y = 0; titles.Busy() || y < 300 * 28 - 320; y += 28) // scroll down the album as it fills
        ASSERT_EQ(list.CopyRegion(frame, 240, 320, 0, std::min(y, 300 * 28 - 320)), 1);
    titles.WaitUntilIdle();
    {
        std::lock_guard lock(list.Mutex());
        EXPECT_EQ(list.NextRowToDraw(0), -1);
    }
    // The last rows, reached while scrolling, hold text.
    ASSERT_EQ(list.CopyRegion(frame, 240, 28, 0, 299 * 28), 1);
    int32_t ink = 0;
    for (int32_t y = 0; y < 28; ++y)
        for (int32_t x = 0; x < 240; ++x)
            ink += frame.At(x, y) != TextPixel(0xC8C8C8);
    EXPECT_GT(ink, 20);
    titles.Stop();
}

TEST(TitleThreadTest, NewRowsWaitForTheRunningPassAndQuitEndsIt)
{
    test::OpenDisplay display(240, 320);
    std::atomic<uint32_t> quit { 0 };
    TitleThread titles(quit);
    ASSERT_TRUE(titles.Start());
    PathList first(2000, u"\\A\\first.mp3");
    PathList second(3, u"\\B\\second.mp3");
    ListSurface one, two;
    ASSERT_EQ(one.Create(240, 5000, { 2000, 0, 2 }, nullptr, {}), 1); // a tall window: a long pass
    ASSERT_EQ(two.Create(240, 320, { 3, 0, 28 }, nullptr, {}), 1);
    titles.SetRows({ &first, &one, &display.output, 6, 14, 2 });
    titles.Wake();
    titles.WaitForPassEnd(); // raises the quit flag: the pass ends early
    EXPECT_EQ(quit.load(), 1u);
    titles.SetRows({ &second, &two, &display.output, 6, 14, 28 });
    titles.Wake();
    titles.WaitUntilIdle();
    std::lock_guard lock(two.Mutex());
    EXPECT_EQ(two.NextRowToDraw(0), -1);
    EXPECT_EQ(quit.load(), 0u); // cleared by the pass
    EXPECT_GE(titles.PassesFinished(), 1u);
}

TEST(TitleThreadTest, StopEndsAThreadThatNeverRan)
{
    std::atomic<uint32_t> quit { 0 };
    TitleThread titles(quit);
    ASSERT_TRUE(titles.Start());
    titles.Wake(); // no rows: an empty pass
    titles.Stop();
    EXPECT_FALSE(titles.Running());
    titles.Stop(); // twice is harmless
}

} // namespace

namespace {

TEST(TitleThreadTest, StopEndsARunningPass)
{
    test::OpenDisplay display(240, 320);
    std::atomic<uint32_t> quit { 0 };
    TitleThread titles(quit);
    ASSERT_TRUE(titles.Start());
    PathList paths(5000, u"\\A\\a long name for a row that takes its time to render.mp3");
    ListSurface list;
    ASSERT_EQ(list.Create(240, 5000, { 5000, 0, 3 }, nullptr, {}), 1);
    titles.SetRows({ &paths, &list, &display.output, 6, 14, 3 });
    titles.Wake();
    titles.Stop(); // the stop stays raised: the pass ends at its next row, the thread is joined
    EXPECT_FALSE(titles.Running());
}

} // namespace
