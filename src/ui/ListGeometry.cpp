/*
 * Converts between touch points, rows and scroll offsets for one list. The sums run in 64 bits and
 * in screen pixels, and go back to logical units by a division that rounds down, so long lists
 * neither overflow nor drift at negative positions.
 */
#include "ui/ListGeometry.h"

#include <algorithm>

namespace tolvo {

namespace {

// Rounds towards minus infinity, where plain division rounds towards zero: -5 by 2 gives -3. b
// must be positive.
int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

} // namespace

int32_t ListGeometry::RowAt(int32_t y, int32_t offset) const
{
    if (rowHeightPx <= 0 || scale <= 0)
        return -1;
    const int64_t pixel = int64_t { y } * scale + scale / 2;
    const int64_t fromFirst = pixel - firstRowTopPx - int64_t { offset } * scale;
    // Tested before the division, which would turn a small negative distance into row 0.
    if (fromFirst < 0)
        return -1;
    const int64_t row = fromFirst / rowHeightPx;
    return row < count ? static_cast<int32_t>(row) : -1;
}

int32_t ListGeometry::LastRowAbove(int32_t bottom) const
{
    if (scale <= 0 || count <= 0)
        return 0;
    const int64_t end = firstRowTopPx + int64_t { count } * rowHeightPx; // at offset 0
    const int64_t overhang = end - int64_t { bottom } * scale;
    if (overhang <= 0)
        return 0;
    // The overhang is rounded up to whole units so that no pixel of the last row stays hidden: 5
    // pixels at scale 2 give -3.
    return static_cast<int32_t>(std::max<int64_t>(INT32_MIN, -FloorDiv(overhang + scale - 1, scale)));
}

int32_t ListGeometry::OffsetShowing(int32_t row, int32_t offset, int32_t top, int32_t bottom, int32_t limit) const
{
    if (row < 0 || row >= count || scale <= 0)
        return offset;
    const int64_t rowTop = firstRowTopPx + int64_t { row } * rowHeightPx; // at offset 0
    const int64_t shownTop = rowTop + int64_t { offset } * scale;
    if (shownTop >= int64_t { top } * scale && shownTop + rowHeightPx <= int64_t { bottom } * scale)
        return offset;
    const int64_t middle = (int64_t { top } + bottom) * scale / 2;
    const int64_t centred = FloorDiv(middle - rowTop - rowHeightPx / 2, scale);
    // std::clamp needs its low bound at or below the high one, so a positive limit counts as 0.
    return static_cast<int32_t>(std::clamp<int64_t>(centred, std::min(limit, 0), 0));
}

} // namespace tolvo
