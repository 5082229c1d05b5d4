/*
 * Holds the process-wide state and works out the display sizes from the screen and frame.
 * FillDisplayMetrics settles the scale first, from a valid override or from PixelScaleForScreen,
 * because nearly every later size is a multiple of it. ParsePixelScale returns 0 for unusable
 * text, which FillDisplayMetrics takes as no override.
 */
#include "ui/ProgramState.h"

#include "platform/Types.h"

#include <algorithm>

namespace tolvo {

ProgramState& Program()
{
    // Created on the first call, which the language makes safe even when two threads arrive
    // together.
    static ProgramState state;
    return state;
}

uint8_t PixelScaleForScreen(int32_t width, int32_t height)
{
    const bool upright = width < height;
    const int32_t designWidth = upright ? 240 : 320;
    const int32_t designHeight = upright ? 320 : 240;
    // The tighter side decides: 1080 x 1920 gives min(4, 6) = 4. A screen smaller than the design
    // gives 0, which the clamp raises to 1.
    const int32_t scale = std::min(width / designWidth, height / designHeight);
    return static_cast<uint8_t>(std::clamp<int32_t>(scale, 1, MaxPixelScale));
}

uint8_t ParsePixelScale(std::string_view text)
{
    if (text.size() != 1 || text[0] < '1' || text[0] > '0' + MaxPixelScale)
        return 0;
    return static_cast<uint8_t>(text[0] - '0');
}

void FillDisplayMetrics(DisplayMetrics& metrics, int32_t frameWidth, int32_t frameHeight, uint8_t scaleOverride)
{
    metrics.FrameWidth = frameWidth;
    metrics.FrameHeight = frameHeight;
    const int32_t scale = scaleOverride >= 1 && scaleOverride <= MaxPixelScale
        ? scaleOverride
        : PixelScaleForScreen(metrics.ScreenWidth, metrics.ScreenHeight);
    metrics.PixelScale = static_cast<uint8_t>(scale);
    metrics.HighResolution = scale > 1 ? 1 : 0;
    // Whole division drops leftover pixels: 1082 at scale 4 is 270 units.
    metrics.LogicalWidth = metrics.ScreenWidth / scale;
    metrics.LogicalHeight = metrics.ScreenHeight / scale;
    metrics.SmallTextHeight = 13 * scale;
    metrics.LargeTextHeight = 15 * scale;
    metrics.RowHeight = 28 * scale;
    metrics.FolderRowHeight = 28 * scale;
    metrics.CoverSize = std::min(metrics.ScreenWidth, metrics.ScreenHeight);
    metrics.ThumbnailSize = 33 * scale;
    metrics.HeaderHeight = 43 * scale;
    metrics.SquareScreen = 0;
    // Replaces only the logical size; the scale and the pixel sizes above stay as computed.
    if (frameWidth == 320 && frameHeight == 320) {
        metrics.LogicalWidth = 320;
        metrics.LogicalHeight = 320;
        metrics.SquareScreen = 1;
    }
}

bool AssignPath(std::u16string& target, std::u16string_view path)
{
    if (path.size() > static_cast<size_t>(MaxPath - 1))
        return false;
    target.assign(path);
    return true;
}

} // namespace tolvo
