/*
 * Tests the sizes derived from a screen's pixels and the length limit of stored paths.
 * FillDisplayMetrics reads the screen size already set in the metrics, settles a scale, and
 * multiplies the design's row, text and header sizes by it.
 */
#include "ui/ProgramState.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

using namespace tolvo;

namespace {

TEST(Metrics, TheScaleIsTheLargestAtWhichTheScreenHoldsTheDesign)
{
    struct Case {
        int32_t screenW, screenH;
        uint8_t scale;
        int32_t logicalW, logicalH;
        int32_t cover, square;
    };
    // The scale is the smaller of short side / 240 and long side / 320, rounded down and kept
    // within 1 to 8. For 1080 x 2340 that is 4 (4.5 against 7.3), and the logical width is 1080 /
    // 4 = 270. The cover is as wide as the shorter side.
    const Case cases[] = {
        { 240, 320, 1, 240, 320, 240, 0 }, { 480, 640, 2, 240, 320, 480, 0 },
        { 720, 1440, 3, 240, 480, 720, 0 }, // a tall phone: more rows
        { 1080, 2340, 4, 270, 585, 1080, 0 }, { 800, 480, 2, 400, 240, 480, 0 }, // on its side: 320 x 240 the design
        { 1024, 768, 3, 341, 256, 768, 0 }, { 320, 240, 1, 320, 240, 240, 0 }, { 320, 320, 1, 320, 320, 320, 1 },
        { 479, 640, 1, 479, 640, 479, 0 }, // not wide enough for 2
        { 200, 200, 1, 200, 200, 200, 0 }, // smaller than the design: 1
        { 4000, 6000, 8, 500, 750, 4000, 0 }, // at most 8
    };
    for (const Case& c : cases) {
        DisplayMetrics m;
        m.ScreenWidth = c.screenW;
        m.ScreenHeight = c.screenH;
        FillDisplayMetrics(m, c.screenW, c.screenH);
        SCOPED_TRACE(std::to_string(c.screenW) + "x" + std::to_string(c.screenH));
        const int32_t s = c.scale;
        EXPECT_EQ(m.PixelScale, c.scale);
        EXPECT_EQ(m.HighResolution, c.scale > 1 ? 1 : 0);
        EXPECT_EQ(m.LogicalWidth, c.logicalW);
        EXPECT_EQ(m.LogicalHeight, c.logicalH);
        EXPECT_EQ(m.RowHeight, 28 * s);
        EXPECT_EQ(m.FolderRowHeight, 28 * s);
        EXPECT_EQ(m.ThumbnailSize, 33 * s);
        EXPECT_EQ(m.SmallTextHeight, 13 * s);
        EXPECT_EQ(m.LargeTextHeight, 15 * s);
        EXPECT_EQ(m.HeaderHeight, 43 * s);
        EXPECT_EQ(m.CoverSize, c.cover);
        EXPECT_EQ(m.SquareScreen, c.square);
    }
}

TEST(Metrics, AScaleSettingOverridesTheScreensOwn)
{
    DisplayMetrics m;
    m.ScreenWidth = 1080;
    m.ScreenHeight = 2340;
    FillDisplayMetrics(m, 1080, 2340, ParsePixelScale("3"));
    EXPECT_EQ(m.PixelScale, 3);
    EXPECT_EQ(m.LogicalWidth, 360);
    EXPECT_EQ(m.RowHeight, 84);
    for (const char* bad : { "", "0", "9", "2x", "-1", "12" })
        EXPECT_EQ(ParsePixelScale(bad), 0) << bad;
    // Text that is no scale from 1 to 8 parses to 0, and 0 leaves the choice to the screen, which
    // gives 4 here.
    FillDisplayMetrics(m, 1080, 2340, ParsePixelScale("junk"));
    EXPECT_EQ(m.PixelScale, 4);
}

TEST(Metrics, ATurnedScreenExchangesBothAxes)
{
    DisplayMetrics m;
    m.ScreenWidth = 480;
    m.ScreenHeight = 640;
    FillDisplayMetrics(m, 480, 640);
    std::swap(m.ScreenWidth, m.ScreenHeight);
    // The arguments stay 480 by 640 while the fields are exchanged. The logical size follows the
    // fields, 640 / 2 = 320 wide, and the cover still takes the shorter side.
    FillDisplayMetrics(m, 480, 640);
    EXPECT_EQ(m.PixelScale, 2);
    EXPECT_EQ(m.LogicalWidth, 320);
    EXPECT_EQ(m.LogicalHeight, 240);
    EXPECT_EQ(m.CoverSize, 480);
}

TEST(Paths, AssignKeepsTheLimit)
{
    std::u16string target = u"\\old";
    // 259 characters is the longest path accepted. A longer one is refused whole, not cut, and the
    // target keeps its old value.
    EXPECT_FALSE(AssignPath(target, std::u16string(260, u'x')));
    EXPECT_EQ(target, u"\\old");
    EXPECT_TRUE(AssignPath(target, std::u16string(259, u'x')));
    EXPECT_EQ(target.size(), 259u);
}

} // namespace
