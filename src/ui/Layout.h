#pragma once
// The positions of every fixed element of the screens, computed once from the
// display metrics, the sizes of the skin images and the rendered labels.
//
// Two coordinate spaces: pixels of the composed frame, in the orientation the
// user sees, and logical units of the 240-wide design, PixelScale pixels each.
// Values are logical unless their name ends in Px. Art that exists once
// (stbutton.png, system.png, the bars) is drawn pixel-doubled at logical
// positions on a scale-2 screen; art with its own hi-res file at its own size
// at pixel positions. A missing image measures 0 x 0 in every formula.
// Main thread only.

#include "ui/ProgramState.h"

#include <cstdint>

namespace tolvo {

struct ImageSize {
    int32_t width = 0;
    int32_t height = 0;
};

// What the layout is computed from besides the metrics.
struct LayoutSources {
    ImageSize play, forward, backward, repeat, shuffle;        // hi-res set at scale 2
    ImageSize volumeFull, volumeKnob, progressFull, stButton;  // logical-size art
    ImageSize nowPlayingLabel, quitLabel, okLabel, cancelLabel; // rendered labels, pixels
};

struct LabelPlace {
    int32_t xPx = 0;
    int32_t yPx = 0;
};

struct Layout {
    int32_t angle = -1; // DisplayAngle the layout was made for; -1 before the first

    int32_t headerHeightPx = 0; // 43 or 86
    int32_t centreX = 0;
    int32_t controlBarY = 0;
    int32_t controlRowYPx = 0;
    int32_t batteryIconX = 0;
    int32_t batteryBarX = 0;
    int32_t bannerY = 0;
    int32_t buttonRowY = 0;
    int32_t buttonWidth = 0;
    int32_t buttonHeight = 0;
    int32_t leftButtonX = 0;
    int32_t middleButtonX = 0;
    int32_t rightButtonX = 0;
    int32_t dialogLeftX = 0;
    int32_t dialogRightX = 0;
    LabelPlace nowPlayingLabel, quitLabel, okLabel, cancelLabel;
    int32_t playXPx = 0;
    int32_t forwardXPx = 0;
    int32_t backwardXPx = 0;
    int32_t volumeBarX = 0;
    int32_t volumeBarY = 0;
    int32_t volumeKnobY = 0;
    int32_t progressBarX = 0;
    int32_t progressBarY = 0;
    int32_t repeatFrameWidth = 0;
    int32_t shuffleFrameWidth = 0;
    int32_t repeatXPx = 0;
    int32_t shuffleXPx = 0;
    int32_t switchYPx = 0;
};

// A label centred on a button at logical x on the button row.
LabelPlace PlaceLabelOnButton(const Layout& layout, int32_t buttonX, ImageSize label, int32_t pixelScale);

// Fills the layout. When the metrics' DisplayAngle differs from the angle of
// the layout made before, the logical width and height are exchanged first
// (the display was turned while running); the screen size is left alone.
void ComputeLayout(Layout& layout, DisplayMetrics& metrics, const LayoutSources& sources);

} // namespace tolvo
