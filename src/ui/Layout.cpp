/*
 * Turns the display metrics and the measured image sizes into the positions the screens draw at.
 * ComputeLayout overwrites every field of the layout, so nothing from an earlier orientation
 * survives. It works in order: first the header height and the button row, which the two helpers
 * read, then the browse buttons with their labels, then the playback controls.
 */
#include "ui/Layout.h"

namespace tolvo {

namespace {

void PlaceBrowseButtons(Layout& layout, const DisplayMetrics& metrics, const LayoutSources& sources)
{
    const int32_t scale = metrics.PixelScale;
    // One button is a third of the picture's width, rounded down.
    layout.buttonWidth = sources.stButton.width / 3;
    layout.buttonHeight = sources.stButton.height;
    layout.leftButtonX = 10;
    layout.middleButtonX = (metrics.LogicalWidth - layout.buttonWidth) / 2;
    layout.rightButtonX = metrics.LogicalWidth - layout.buttonWidth - 10;
    layout.dialogLeftX = 30;
    layout.dialogRightX = metrics.LogicalWidth - layout.buttonWidth - 30;
    // The labels come last: PlaceLabelOnButton reads buttonWidth and buttonHeight set above, and
    // buttonRowY set by ComputeLayout before this call.
    layout.nowPlayingLabel = PlaceLabelOnButton(layout, layout.middleButtonX, sources.nowPlayingLabel, scale);
    layout.quitLabel = PlaceLabelOnButton(layout, layout.rightButtonX, sources.quitLabel, scale);
    layout.okLabel = PlaceLabelOnButton(layout, layout.dialogLeftX, sources.okLabel, scale);
    layout.cancelLabel = PlaceLabelOnButton(layout, layout.dialogRightX, sources.cancelLabel, scale);
}

void PlaceControls(Layout& layout, const DisplayMetrics& metrics, const LayoutSources& sources)
{
    const int32_t scale = metrics.PixelScale;
    const int32_t header = layout.headerHeightPx;
    layout.playXPx = (metrics.ScreenWidth - sources.play.width) / 2;
    // Mirrors the backward button: a left edge 2.5 widths from the right leaves 1.5 widths free
    // beyond the button. On a 480 pixel screen with 40 pixel images, forward spans 380 to 420 and
    // backward 60 to 100.
    layout.forwardXPx = static_cast<int32_t>(metrics.ScreenWidth - 2.5 * sources.forward.width);
    layout.backwardXPx = static_cast<int32_t>(1.5 * sources.backward.width);
    layout.volumeBarX = (metrics.LogicalWidth - sources.volumeFull.width) / 2;
    layout.volumeBarY = metrics.LogicalHeight - 12;
    // A knob taller than its bar gives a negative half difference and starts above it: bar 6, knob
    // 12 puts it 3 units higher.
    layout.volumeKnobY = layout.volumeBarY + (sources.volumeFull.height - sources.volumeKnob.height) / 2;
    layout.progressBarX = (metrics.LogicalWidth - sources.progressFull.width) / 2;
    // Centres the bar in a band as tall as the header, which starts 16 units plus one header
    // height down. With header 86 pixels, scale 2 and a bar 5 high: 43 + 16 + 19 = 78.
    layout.progressBarY = header / scale + 16 + (header / scale - sources.progressFull.height) / 2;
    layout.repeatFrameWidth = sources.repeat.width / 2;
    layout.shuffleFrameWidth = sources.shuffle.width / 2;
    layout.repeatXPx = 0;
    layout.shuffleXPx = metrics.ScreenWidth - layout.shuffleFrameWidth;
    // The same band as the progress bar's, in pixels. The repeat image's height centres both
    // switches.
    layout.switchYPx = 16 * scale + header + (header - sources.repeat.height) / 2;
}

} // namespace

LabelPlace PlaceLabelOnButton(const Layout& layout, int32_t buttonX, ImageSize label, int32_t pixelScale)
{
    LabelPlace place;
    // The button is scaled to pixels before the label, already in pixels, is subtracted. A label
    // wider than the button overhangs it on both sides.
    place.xPx = buttonX * pixelScale + (layout.buttonWidth * pixelScale - label.width) / 2;
    place.yPx = layout.buttonRowY * pixelScale + (layout.buttonHeight * pixelScale - label.height) / 2;
    return place;
}

void ComputeLayout(Layout& layout, const DisplayMetrics& metrics, const LayoutSources& sources)
{
    layout.angle = metrics.DisplayAngle;
    layout.headerHeightPx = metrics.HeaderHeight;
    layout.centreX = metrics.LogicalWidth / 2;
    layout.controlBarY = metrics.LogicalHeight - 50;
    layout.controlRowYPx = layout.controlBarY * metrics.PixelScale;
    layout.batteryIconX = metrics.LogicalWidth - 22;
    layout.batteryBarX = metrics.LogicalWidth - 19;
    layout.bannerY = metrics.LogicalHeight - 13;
    layout.buttonRowY = metrics.LogicalHeight - 44;
    // Must follow the buttonRowY assignment, or the labels would be placed on the previous row.
    PlaceBrowseButtons(layout, metrics, sources);
    PlaceControls(layout, metrics, sources);
}

} // namespace tolvo
