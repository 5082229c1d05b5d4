/*
 * Feeds a table of screens to FillDisplayMetrics and compares the sizes it derives, then tries
 * AssignPath on both sides of its length limit.
 */
#include "ui/ProgramState.h"

#include <gtest/gtest.h>

using namespace tolvo;

namespace {

TEST(Metrics, FollowTheFrameWidth)
{
    struct Case {
        int32_t screenW, screenH, frameW, frameH;
        uint8_t scale;
        int32_t logicalW, logicalH;
        uint8_t row, thumbnail;
        int32_t cover, square;
    };
    // The cover is as wide as the shorter side in each row, 480 for 800 x 480, and the square flag
    // is set just for 320 x 320. In the last row 641 >> 1 gives 320, so the odd pixel is dropped.
    const Case cases[] = {
        { 480, 640, 480, 640, 2, 240, 320, 56, 66, 480, 0 },
        { 240, 320, 240, 320, 1, 240, 320, 28, 33, 240, 0 },
        { 320, 320, 320, 320, 1, 320, 320, 28, 33, 320, 1 },
        { 320, 240, 320, 240, 1, 320, 240, 28, 33, 240, 0 }, // landscape, low resolution
        { 800, 480, 800, 480, 2, 400, 240, 56, 66, 480, 0 },
        { 321, 641, 321, 641, 2, 160, 320, 56, 66, 321, 0 }, // halved by a shift
    };
    for (const Case& c : cases) {
        DisplayMetrics m;
        m.ScreenWidth = c.screenW;
        m.ScreenHeight = c.screenH;
        FillDisplayMetrics(m, c.frameW, c.frameH);
        EXPECT_EQ(m.PixelScale, c.scale) << c.frameW;
        EXPECT_EQ(m.HighResolution, c.scale == 2 ? 1 : 0);
        EXPECT_EQ(m.LogicalWidth, c.logicalW) << c.frameW;
        EXPECT_EQ(m.LogicalHeight, c.logicalH) << c.frameW;
        EXPECT_EQ(m.RowHeight, c.row);
        EXPECT_EQ(m.FolderRowHeight, c.row);
        EXPECT_EQ(m.ThumbnailSize, c.thumbnail);
        EXPECT_EQ(m.SmallTextHeight, c.scale == 2 ? 26 : 13);
        EXPECT_EQ(m.LargeTextHeight, c.scale == 2 ? 30 : 15);
        EXPECT_EQ(m.CoverSize, c.cover);
        EXPECT_EQ(m.SquareScreen, c.square);
    }
}

TEST(Paths, AssignKeepsTheLimit)
{
    std::u16string target = u"\\old";
    // A refused path must leave the target as it was, so the old text is still there afterwards.
    // The longest path accepted is 259 units; 260 is already too many.
    EXPECT_FALSE(AssignPath(target, std::u16string(260, u'x')));
    EXPECT_EQ(target, u"\\old");
    EXPECT_TRUE(AssignPath(target, std::u16string(259, u'x')));
    EXPECT_EQ(target.size(), 259u);
}

} // namespace
