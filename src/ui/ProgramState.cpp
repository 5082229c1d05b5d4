/*
 * Holds the one state object of the process, derives the display sizes and limits path lengths.
 * FillDisplayMetrics reads ScreenWidth and ScreenHeight from the same metrics it fills, so both
 * must be set before the call.
 */
#include "ui/ProgramState.h"

#include "platform/Types.h"

namespace tolvo {

ProgramState& Program()
{
    static ProgramState state;
    return state;
}

void FillDisplayMetrics(DisplayMetrics& metrics, int32_t frameWidth, int32_t frameHeight)
{
    metrics.FrameWidth = frameWidth;
    metrics.FrameHeight = frameHeight;
    const bool high = frameWidth > 320;
    metrics.HighResolution = high ? 1 : 0;
    metrics.PixelScale = high ? 2 : 1;
    // At scale 2 a 480 x 800 screen counts as 240 x 400 logical units.
    metrics.LogicalWidth = high ? metrics.ScreenWidth >> 1 : metrics.ScreenWidth;
    metrics.LogicalHeight = high ? metrics.ScreenHeight >> 1 : metrics.ScreenHeight;
    metrics.SmallTextHeight = high ? 26 : 13;
    metrics.LargeTextHeight = high ? 30 : 15;
    metrics.RowHeight = high ? 56 : 28;
    metrics.FolderRowHeight = high ? 56 : 28;
    metrics.CoverSize = metrics.ScreenWidth < metrics.ScreenHeight ? metrics.ScreenWidth : metrics.ScreenHeight;
    metrics.ThumbnailSize = high ? 66 : 33;
    metrics.SquareScreen = 0;
    // A 320-wide frame already has scale 1 here; only the logical size is overridden, whatever the
    // screen measures.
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
