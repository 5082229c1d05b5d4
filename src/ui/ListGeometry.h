#pragma once
// Where the rows of a scrolling list stand on screen. Drawing, hit tests,
// the pressed-row highlight and the scroll limit all read this one
// description, so a tap always lands on the row that is drawn under it.
//
// Row k spans the screen pixels firstRowTopPx + k * rowHeightPx + offset *
// scale up to rowHeightPx further, with offset the list's scroll offset in
// logical units (0 at the top, negative scrolled up). Touch points are
// logical; a point stands for the middle pixel of its unit.
// Plain values; main thread only.

#include <cstdint>

namespace tolvo {

struct ListGeometry {
    int32_t scale = 1;
    int32_t firstRowTopPx = 0; // row 0's top with the list at offset 0
    int32_t rowHeightPx = 0;
    int32_t count = 0;

    int32_t RowTopPx(int32_t row, int32_t offset) const { return firstRowTopPx + row * rowHeightPx + offset * scale; }

    // The row under logical y with the list at offset; -1 above the first
    // row and below the last.
    int32_t RowAt(int32_t y, int32_t offset) const;

    // The most negative offset (never above 0) that still lets the last row
    // end at or above logical y `bottom`: a list that fits needs none.
    int32_t LastRowAbove(int32_t bottom) const;

    // The offset that shows `row` whole between logical y top and bottom:
    // `offset` itself when the row shows there already, else the row
    // centred in the band; always within [limit, 0]. A row outside the list
    // leaves the offset.
    int32_t OffsetShowing(int32_t row, int32_t offset, int32_t top, int32_t bottom, int32_t limit) const;
};

} // namespace tolvo
