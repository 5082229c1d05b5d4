#pragma once
// The positions of every fixed element of the screens, computed from the
// display metrics, the sizes of the skin images and the rendered labels, at
// start and again on every display reset.
//
// Two coordinate spaces: pixels of the composed frame, in the orientation the
// user sees, and logical units of the 240-wide design, PixelScale pixels each.
// Values are logical unless their name ends in Px. The skin's pictures are
// loaded at the screen's scale; those the design places in logical units
// (stbutton.png, system.png, the bars) enter the formulas with their logical
// sizes, the others (the control buttons, the switches) with their pixel
// sizes. A missing image measures 0 x 0 in every formula.
// Main thread only.

#include "ui/ProgramState.h"

#include <cstdint>

namespace tolvo {

// The fixed bands of the design, in logical units: the status bar at the top
// of every screen, the button bar at the bottom of the browse screens, and
// the now-playing header with its corner buttons (back on the left, the
// card's flip on the right).
inline constexpr int32_t StatusBarHeight = 16;
inline constexpr int32_t ButtonBarHeight = 50;
inline constexpr int32_t HeaderHeight = 50;
inline constexpr int32_t CornerButtonWidth = 40;

struct ImageSize {
    int32_t width = 0;
    int32_t height = 0;
};

// What the layout is computed from besides the metrics.
struct LayoutSources {
    ImageSize play, forward, backward, repeat, shuffle; // pixels, the set of the scale
    ImageSize volumeFull, volumeKnob, progressFull, stButton; // logical units
    ImageSize nowPlayingLabel, quitLabel, okLabel, cancelLabel; // rendered labels, pixels
};

struct LabelPlace {
    int32_t xPx = 0;
    int32_t yPx = 0;
};

struct Layout {
    int32_t angle = -1; // DisplayAngle the layout was made for; -1 before the first

    int32_t headerHeightPx = 0; // 43 per logical unit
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

// Fills the layout from the metrics as they are now: a display reset (a turn
// or a new size) fills the metrics again first, both axes, then comes here.
void ComputeLayout(Layout& layout, const DisplayMetrics& metrics, const LayoutSources& sources);

} // namespace tolvo
