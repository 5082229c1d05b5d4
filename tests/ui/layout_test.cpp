/*
 * Checks the positions that ComputeLayout derives from a display and from the sizes of the skin's
 * images. Metrics builds the display through FillDisplayMetrics, SkinOfScale supplies the image
 * sizes, and each test reads the outcome from a Layout. Fields ending in Px are in screen pixels
 * and the others in logical units, so at scale 2 a controlBarY of 270 goes with a controlRowYPx of
 * 540.
 */
#include "ui/Layout.h"

#include <gtest/gtest.h>

using namespace tolvo;

namespace {

// The frame size is separate from the screen size because the two can differ: the turned case has
// a 320 x 240 screen on a 240 x 320 frame.
DisplayMetrics Metrics(
    int32_t screenWidth, int32_t screenHeight, uint8_t angle, int32_t frameWidth, int32_t frameHeight)
{
    DisplayMetrics metrics;
    metrics.ScreenWidth = screenWidth;
    metrics.ScreenHeight = screenHeight;
    metrics.DisplayAngle = angle;
    FillDisplayMetrics(metrics, frameWidth, frameHeight);
    return metrics;
}

// Sizes multiplied by the scale are in pixels; the fixed ones are in logical units, which is why
// the 210 wide stButton gives a button width of 70 at scale 1 and at scale 2 alike.
LayoutSources SkinOfScale(int32_t scale)
{
    LayoutSources s;
    s.play = { 60 * scale, 60 * scale };
    s.forward = { 40 * scale, 40 * scale };
    s.backward = { 40 * scale, 40 * scale };
    s.repeat = { 64 * scale, 30 * scale };
    s.shuffle = { 64 * scale, 30 * scale };
    s.volumeFull = { 200, 8 };
    s.volumeKnob = { 12, 12 };
    s.progressFull = { 140, 6 };
    s.stButton = { 210, 36 };
    s.quitLabel = { 30 * scale, 15 * scale };
    s.okLabel = { 20 * scale, 15 * scale };
    s.cancelLabel = { 44 * scale, 15 * scale };
    s.nowPlayingLabel = { 50 * scale, 26 * scale };
    return s;
}

TEST(LayoutTest, PositionsForEveryScreenClass)
{
    const struct {
        const char* name;
        DisplayMetrics metrics;
        int32_t scale;
        int32_t logicalWidth, logicalHeight;
        int32_t controlBarY, buttonRowY, bannerY, volumeBarY, middleButtonX, rightButtonX, playXPx, switchYPx;
    } cases[] = {
        { "240x320", Metrics(240, 320, 0, 240, 320), 1, 240, 320, 270, 276, 307, 308, 85, 160, 90, 16 + 43 + 6 },
        { "480x640", Metrics(480, 640, 0, 480, 640), 2, 240, 320, 270, 276, 307, 308, 85, 160, 180, 32 + 86 + 13 },
        { "320x240 turned", Metrics(320, 240, 1, 240, 320), 1, 320, 240, 190, 196, 227, 228, 125, 240, 130,
            16 + 43 + 6 },
        { "320x320 square", Metrics(320, 320, 0, 320, 320), 1, 320, 320, 270, 276, 307, 308, 125, 240, 130,
            16 + 43 + 6 },
        { "upside down", Metrics(240, 320, 2, 240, 320), 1, 240, 320, 270, 276, 307, 308, 85, 160, 90, 16 + 43 + 6 },
    };
    for (const auto& c : cases) {
        DisplayMetrics metrics = c.metrics;
        Layout layout;
        ComputeLayout(layout, metrics, SkinOfScale(c.scale));
        SCOPED_TRACE(c.name);
        EXPECT_EQ(metrics.LogicalWidth, c.logicalWidth);
        EXPECT_EQ(metrics.LogicalHeight, c.logicalHeight);
        EXPECT_EQ(layout.controlBarY, c.controlBarY);
        EXPECT_EQ(layout.controlRowYPx, c.controlBarY * c.scale);
        EXPECT_EQ(layout.buttonRowY, c.buttonRowY);
        EXPECT_EQ(layout.bannerY, c.bannerY);
        EXPECT_EQ(layout.volumeBarY, c.volumeBarY);
        // A third of the 210 wide image. On a 240 wide logical screen the middle button then
        // starts at (240 - 70) / 2 = 85 and the right one at 240 - 70 - 10 = 160.
        EXPECT_EQ(layout.buttonWidth, 70);
        EXPECT_EQ(layout.middleButtonX, c.middleButtonX);
        EXPECT_EQ(layout.rightButtonX, c.rightButtonX);
        EXPECT_EQ(layout.dialogRightX, c.logicalWidth - 70 - 30);
        EXPECT_EQ(layout.batteryBarX, c.logicalWidth - 19);
        EXPECT_EQ(layout.playXPx, c.playXPx);
        // Centred after scaling: (43 - 30) / 2 gives 6 at scale 1, while (86 - 60) / 2 gives 13 at
        // scale 2, not twice 6.
        EXPECT_EQ(layout.switchYPx, c.switchYPx);
        // Only half of the 64 * scale wide image counts toward the position.
        EXPECT_EQ(layout.shuffleXPx, metrics.ScreenWidth - 32 * c.scale);
        // Labels centred on their buttons, in pixels.
        EXPECT_EQ(layout.quitLabel.xPx, c.rightButtonX * c.scale + (70 * c.scale - 30 * c.scale) / 2);
        EXPECT_EQ(layout.quitLabel.yPx, c.buttonRowY * c.scale + (36 * c.scale - 15 * c.scale) / 2);
        // The 40 wide image plus a margin of 60, mirroring the 60 on the left of the backward
        // button.
        EXPECT_EQ(layout.forwardXPx, metrics.ScreenWidth - 100 * c.scale);
        EXPECT_EQ(layout.backwardXPx, 60 * c.scale);
    }
}

TEST(LayoutTest, MissingSkinImagesCountAsEmpty)
{
    DisplayMetrics metrics = Metrics(240, 320, 0, 240, 320);
    Layout layout;
    ComputeLayout(layout, metrics, LayoutSources {});
    // With zero sizes the same sums still hold: centred items land on 240 / 2 = 120, the right
    // button keeps its margin of 10, and shuffle starts at 240, just past the last column.
    EXPECT_EQ(layout.playXPx, 120);
    EXPECT_EQ(layout.buttonWidth, 0);
    EXPECT_EQ(layout.middleButtonX, 120);
    EXPECT_EQ(layout.rightButtonX, 230);
    EXPECT_EQ(layout.shuffleXPx, 240);
    EXPECT_EQ(layout.switchYPx, 16 + 43 + 21);
}

TEST(LayoutTest, ScalesAboveTwoKeepTheLogicalPositions)
{
    // A tall 720 x 1440 phone at scale 3: the logical frame is 240 x 480.
    DisplayMetrics metrics = Metrics(720, 1440, 0, 720, 1440);
    Layout layout;
    ComputeLayout(layout, metrics, SkinOfScale(3));
    EXPECT_EQ(layout.headerHeightPx, 129);
    EXPECT_EQ(layout.controlBarY, 430);
    EXPECT_EQ(layout.controlRowYPx, 1290);
    EXPECT_EQ(layout.buttonRowY, 436);
    EXPECT_EQ(layout.middleButtonX, 85);
    EXPECT_EQ(layout.playXPx, 270);
    // 48 + 129 + 19 = 196; the odd remainder of 39 / 2 is dropped.
    EXPECT_EQ(layout.switchYPx, 48 + 129 + (129 - 90) / 2);
    EXPECT_EQ(layout.progressBarY, 43 + 16 + (43 - 6) / 2);
}

} // namespace
