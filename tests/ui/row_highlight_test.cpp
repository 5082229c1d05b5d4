/*
 * Turns a press into the pixel rectangle of the row under it, for the album list and the folder
 * list, at both scales.
 */
#include "ui/BrowseScreens.h"

#include <gtest/gtest.h>

using namespace tolvo;

namespace {

DisplayMetrics Metrics(int32_t width, int32_t height)
{
    DisplayMetrics metrics;
    metrics.ScreenWidth = width;
    metrics.ScreenHeight = height;
    FillDisplayMetrics(metrics, width, height);
    return metrics;
}

TEST(RowHighlightTest, TheRowUnderAPressInPixels)
{
    const struct {
        DisplayMetrics metrics;
        // The press is in logical units, the rectangles in pixels. With scroll -30 the press is 60
        // + 30 - 20 = 70 into the list, and 70 / 28 gives row 2, whose top is 20 + 56 - 30 = 46.
        int32_t y, scroll;
        // A folder row is 5 units in from the left and stops 5 short of the arrow: 240 - 20 - 5 =
        // 215, doubled to 430 at scale 2.
        RowHighlight album, folder; // subfolder arrow 20 wide
    } cases[] = {
        // Row 1 (y 48..75 below the 20-unit top) at scale 1.
        { Metrics(240, 320), 60, 0, { true, 0, 48, 240, 76 }, { true, 5, 48, 215, 76 } },
        { Metrics(240, 320), 60, -30, { true, 0, 46, 240, 74 }, { true, 5, 46, 215, 74 } },
        // The same logical press at scale 2: doubled pixels.
        { Metrics(480, 640), 60, 0, { true, 0, 96, 480, 152 }, { true, 10, 96, 430, 152 } },
    };
    for (const auto& c : cases) {
        const RowHighlight album = AlbumRowHighlight(c.metrics, c.y, c.scroll);
        const RowHighlight folder = FolderRowHighlight(c.metrics, c.y, c.scroll, 20);
        SCOPED_TRACE(c.metrics.ScreenWidth);
        for (const auto& [got, want] : { std::pair { album, c.album }, std::pair { folder, c.folder } }) {
            EXPECT_EQ(got.shown, want.shown);
            EXPECT_EQ(got.left, want.left);
            EXPECT_EQ(got.top, want.top);
            EXPECT_EQ(got.right, want.right);
            EXPECT_EQ(got.bottom, want.bottom);
        }
    }
}

} // namespace
