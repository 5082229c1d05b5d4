#include "ui/BrowseScreens.h"
#include "ui/ListGeometry.h"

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

void ExpectRect(const RowHighlight& got, const RowHighlight& want)
{
    EXPECT_EQ(got.shown, want.shown);
    if (!want.shown)
        return;
    EXPECT_EQ(got.left, want.left);
    EXPECT_EQ(got.top, want.top);
    EXPECT_EQ(got.right, want.right);
    EXPECT_EQ(got.bottom, want.bottom);
}

TEST(RowHighlightTest, TheHighlightIsTheRowDrawnUnderThePress)
{
    const struct {
        DisplayMetrics metrics;
        int32_t y, scroll;
        RowHighlight album, folder; // 10 rows; subfolder arrow 20 wide
    } cases[] = {
        // Album rows from 53 (one row under the heading at 25), folder rows
        // from 25 (the heading is row 0).
        { Metrics(240, 320), 60, 0, { true, 0, 53, 240, 81 }, { true, 5, 53, 215, 81 } },
        { Metrics(240, 320), 53, 0, { true, 0, 53, 240, 81 }, { true, 5, 53, 215, 81 } },
        { Metrics(240, 320), 52, 0, { false }, { true, 5, 25, 215, 53 } },
        { Metrics(240, 320), 60, -30, { true, 0, 51, 240, 79 }, { true, 5, 51, 215, 79 } },
        { Metrics(240, 320), 24, 0, { false }, { false } },
        // Past the last row: nothing is pressed.
        { Metrics(240, 320), 53 + 28 * 10, 0, { false }, { false } },
        { Metrics(240, 320), 52 + 28 * 10, 0, { true, 0, 53 + 28 * 9, 240, 53 + 28 * 10 }, { false } },
        // The same logical press at scale 2: doubled pixels.
        { Metrics(480, 640), 60, 0, { true, 0, 106, 480, 162 }, { true, 10, 106, 430, 162 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.metrics.ScreenWidth << " y " << c.y << " scroll " << c.scroll);
        ExpectRect(AlbumRowHighlight(c.metrics, 10, c.y, c.scroll), c.album);
        ExpectRect(FolderRowHighlight(c.metrics, 10, c.y, c.scroll, 20), c.folder);
    }
}

TEST(ListGeometryTest, EveryPixelOfARowHitsThatRow)
{
    for (const int32_t scale : { 1, 2, 3, 4 }) {
        const ListGeometry rows { scale, 53 * scale, 28 * scale, 8 };
        for (int32_t offset : { 0, -7, -31 }) {
            for (int32_t k = 0; k < rows.count; ++k) {
                const int32_t top = rows.RowTopPx(k, offset);
                for (const int32_t pixel : { top, top + 2, top + rows.rowHeightPx - 3, top + rows.rowHeightPx - 1 })
                    EXPECT_EQ(rows.RowAt(pixel / scale, offset), k) << scale << " " << offset << " " << pixel;
            }
            EXPECT_EQ(rows.RowAt((rows.RowTopPx(0, offset) - 1) / scale, offset), -1);
            EXPECT_EQ(rows.RowAt(rows.RowTopPx(8, offset) / scale, offset), -1);
        }
    }
}

TEST(ListGeometryTest, TheLastRowClearsTheBar)
{
    // 8 rows from 53 at scale 2 end at 277, 7 under the bar at 270.
    const ListGeometry eight { 2, 106, 56, 8 };
    EXPECT_EQ(eight.LastRowAbove(270), -7);
    EXPECT_LE(eight.RowTopPx(8, -7), 270 * 2);
    EXPECT_EQ(ListGeometry({ 2, 106, 56, 7 }).LastRowAbove(270), 0); // fits: no scrolling
    EXPECT_EQ(ListGeometry({ 2, 106, 56, 0 }).LastRowAbove(270), 0);
    // An odd overhang in pixels rounds to a whole unit more.
    EXPECT_EQ(ListGeometry({ 2, 106, 57, 8 }).LastRowAbove(270), -11);
}

TEST(ListGeometryTest, ARowOutOfViewIsScrolledIntoTheMiddle)
{
    const ListGeometry rows { 1, 75, 28, 40 }; // band 75..270, limit -900
    EXPECT_EQ(rows.OffsetShowing(2, 0, 75, 270, -900), 0); // in view: stays
    EXPECT_EQ(rows.OffsetShowing(5, 0, 75, 270, -900), 0); // 215..243 shows whole
    EXPECT_EQ(rows.OffsetShowing(6, 0, 75, 270, -900), -85); // 243..271 is cut: its middle to 172
    EXPECT_EQ(rows.OffsetShowing(7, 0, 75, 270, -900), -113);
    EXPECT_EQ(rows.OffsetShowing(39, 0, 75, 270, -900), -900); // as far as the list goes
    EXPECT_EQ(rows.OffsetShowing(0, -300, 75, 270, -900), 0); // back up to the top
    EXPECT_EQ(rows.OffsetShowing(-1, -300, 75, 270, -900), -300); // no current row
}

} // namespace
