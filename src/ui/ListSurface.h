#pragma once
// The picture of a whole browse list, as tall as all its rows plus a blank
// band of one screen height above and below them, with the list background
// stretched over its full height.
//
// The full picture of a long list would take hundreds of megabytes (480
// pixels x 56 per row x 2 bytes for each of 10,000 files), so only a window
// of rows around the part on screen is kept in memory: three screen heights.
// Every operation takes coordinates of the full picture; the window follows
// the part that is drawn, keeping the pixels it still covers and repainting
// what it newly covers: the background row by row as the full stretch would
// give it, the list's fixed items through the painter, and its rows anew
// (their drawn marks are cleared, and the row source is told).
//
// Threads: the main thread creates, moves and draws; the title thread draws
// rows. Both hold Mutex() for every touch of the pixels or the row marks.

#include "graphics/DisplayOutput.h"
#include "graphics/Surface.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace tolvo {

// The text of a list's rows: the browse lists' folder rows, the album rows
// the title thread draws, and the now-playing track list.
inline constexpr int32_t RowTextHeight = 14; // logical units
inline constexpr int32_t RowTextWeight = 500;
// A browse list's picture (and so the title thread's rows): dark text on
// light grey.
inline constexpr uint32_t ListTextColour = 0x0A0A0A;
inline constexpr uint32_t ListBackColour = 0xC8C8C8;

// Whether rows from `top` for `height` pixels reach into [from, to).
inline bool Crosses(int64_t top, int64_t height, int32_t from, int32_t to) { return top < to && top + height > from; }

// Rows: row k spans full-picture rows top + k * height .. + height - 1.
struct ListRows {
    int32_t count = 0;
    int32_t top = 0;
    int32_t height = 0;
};

class ListSurface {
public:
    // Paints the fixed items that cross full-picture rows [from, to) into the
    // window, whose row 0 is full row windowTop. Called with the mutex held.
    using Painter = std::function<void(Surface& window, int32_t windowTop, int32_t from, int32_t to)>;
    // Told, with the mutex held, when rows were exposed and need drawing.
    using RowsExposed = std::function<void()>;

    // The full size: width x (rows.count * rows.height + 2 * screenHeight),
    // computed in 64 bits. Returns 0, leaving the list empty (nothing shows),
    // when that exceeds the coordinate range or the window cannot be allocated.
    int Create(int32_t width, int32_t screenHeight, const ListRows& rows, const Surface* background, Painter painter,
        RowsExposed exposed = {});
    void Clear();

    int32_t Width() const { return width_; }
    int32_t FullHeight() const { return fullHeight_; }
    int32_t WindowTop() const { return windowTop_; }
    int32_t WindowHeight() const { return window_.Height(); }
    const ListRows& Rows() const { return rows_; }
    std::mutex& Mutex() const { return mutex_; }
    // Bytes the list holds in pixels.
    size_t PixelBytes() const { return window_.PixelCapacity(); }

    // Main thread, mutex held: moves the window, when needed, so that full
    // rows [top, top + height) are in it (as far as the picture reaches).
    void Cover(int32_t top, int32_t height);

    // Main thread. Blits the list as if the full picture stood with its
    // top-left corner at (dstX, dstY) on the screen; the window moves first
    // to cover the rows on screen.
    int DrawToFrame(DisplayOutput* display, int32_t dstX, int32_t dstY, int32_t screenHeight, uint32_t mode,
        uint32_t alpha, uint8_t angle);

    // Main thread. dst becomes width x height of the full picture from
    // (srcX, srcY); whatever lies outside the picture is black.
    int CopyRegion(Surface& dst, int32_t width, int32_t height, int32_t srcX, int32_t srcY);

    // Mutex held. The first row at or after `from` that crosses the window
    // and is not drawn yet; -1 when there is none.
    int32_t NextRowToDraw(int32_t from) const;
    // Mutex held. Draws the image keyed into row k at (x, y within the row)
    // when the row still crosses the window, and marks it drawn.
    bool DrawRow(int32_t row, const Surface& image, const DisplayOutput* display, int32_t x, int32_t y);
    // Mutex held. Draws an image at full-picture (x, y) into the window,
    // clipped to it (fixed items).
    static void DrawItem(
        Surface& window, int32_t windowTop, const Surface& image, const DisplayOutput* display, int32_t x, int32_t y);

private:
    void Repaint(int32_t from, int32_t to);
    void PaintBackground(int32_t from, int32_t to);
    void ForgetRows(int32_t from, int32_t to);
    bool RowCrossesWindow(int32_t row) const;

    mutable std::mutex mutex_;
    Surface window_;
    const Surface* background_ = nullptr;
    Painter painter_;
    RowsExposed exposed_;
    ListRows rows_;
    std::vector<uint8_t> drawn_;
    int32_t width_ = 0;
    int32_t fullHeight_ = 0;
    int32_t windowTop_ = 0;
    int32_t screenHeight_ = 0;
};

} // namespace tolvo
