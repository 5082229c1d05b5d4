/*
 * Keeps a movable window of pixels over a picture too tall to store. DrawToFrame and CopyRegion
 * lock the mutex and call Cover, which shifts the window if the wanted rows are outside it and has
 * Repaint fill the newly covered part. Repaint also clears the drawn marks of the rows it touched;
 * NextRowToDraw then offers those rows and DrawRow fills and marks them. The mutex is not
 * recursive, so the painter and the exposed callback, which run while it is held, must not lock it
 * again.
 */
#include "ui/ListSurface.h"

#include "graphics/Blit.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace tolvo {

namespace {

constexpr int32_t WindowScreens = 3;

// Rounds down for negative a too, which occurs in the blank band above the first row: with rows
// starting at 800 and 56 high, picture row 0 gives -15, not -14. b must be positive.
int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

} // namespace

// Takes no lock itself, although it runs the painter, so the caller holds Mutex(). The background
// is kept as a pointer and read again at each repaint: it must outlive the list or the next Clear.
int ListSurface::Create(int32_t width, int32_t screenHeight, const ListRows& rows, const Surface* background,
    Painter painter, RowsExposed exposed)
{
    Clear();
    // For example, 100 rows of 56 on an 800 high screen make 5600 + 1600 = 7200, and the window
    // holds 2400 of them.
    const int64_t full = int64_t { rows.count } * rows.height + 2 * int64_t { screenHeight };
    if (width <= 0 || screenHeight <= 0 || rows.count < 0 || rows.height < 0 || full > INT32_MAX)
        return 0;
    const int32_t windowHeight
        = static_cast<int32_t>(std::min<int64_t>(full, int64_t { WindowScreens } * screenHeight));
    if (!window_.Resize(width, windowHeight))
        return 0;
    drawn_.assign(static_cast<size_t>(rows.count), 0);
    width_ = width;
    fullHeight_ = static_cast<int32_t>(full);
    screenHeight_ = screenHeight;
    rows_ = rows;
    background_ = background;
    painter_ = std::move(painter);
    exposed_ = std::move(exposed);
    windowTop_ = 0;
    // Runs after the fields are set: the painting divides by fullHeight_ and width_ and indexes
    // drawn_. The exposed callback is not called here, only from Cover.
    Repaint(0, windowHeight);
    return 1;
}

void ListSurface::Clear()
{
    window_.Reset(true);
    drawn_.clear();
    drawn_.shrink_to_fit();
    width_ = 0;
    fullHeight_ = 0;
    windowTop_ = 0;
    rows_ = {};
    painter_ = {};
    exposed_ = {};
    background_ = nullptr;
}

void ListSurface::Cover(int32_t top, int32_t height)
{
    const int32_t windowHeight = window_.Height();
    if (windowHeight <= 0)
        return;
    // Parts beyond the picture's ends are cut off first; otherwise a request reaching past an end
    // could never be met and the window would be repainted at each call.
    const int64_t from = std::clamp<int64_t>(top, 0, fullHeight_);
    const int64_t to = std::clamp<int64_t>(int64_t { top } + height, 0, fullHeight_);
    if (from >= windowTop_ && to <= int64_t { windowTop_ } + windowHeight)
        return;
    const int64_t span = to - from;
    // Centres the wanted rows so that scrolling either way has spare rows before the next move:
    // 800 rows from 3000 in a window of 2400 put its top at 2200. The clamp keeps the window
    // inside the picture.
    const int32_t newTop
        = static_cast<int32_t>(std::clamp<int64_t>(from - (windowHeight - span) / 2, 0, fullHeight_ - windowHeight));
    const int32_t shift = newTop - windowTop_;
    const size_t rowPixels = static_cast<size_t>(width_);
    // Old and new window overlap, so the shared rows are moved and the rest painted. Going from
    // top 0 to 2200 with a height of 2400 keeps 200 rows and repaints 2400 to 4600. The ranges may
    // overlap, hence memmove, which relies on the window's rows lying back to back.
    if (shift > 0 && shift < windowHeight) {
        std::memmove(window_.Row(0), window_.Row(shift), (windowHeight - shift) * rowPixels * sizeof(Pixel));
        // Set before Repaint, which maps picture rows to window rows through it.
        windowTop_ = newTop;
        Repaint(newTop + windowHeight - shift, newTop + windowHeight);
    } else if (shift < 0 && -shift < windowHeight) {
        std::memmove(window_.Row(-shift), window_.Row(0), (windowHeight + shift) * rowPixels * sizeof(Pixel));
        windowTop_ = newTop;
        Repaint(newTop, newTop - shift);
    } else {
        windowTop_ = newTop;
        Repaint(newTop, newTop + windowHeight);
    }
    if (exposed_)
        exposed_();
}

// The background goes first because it overwrites everything in the range; the fixed items are
// painted over it.
void ListSurface::Repaint(int32_t from, int32_t to)
{
    PaintBackground(from, to);
    ForgetRows(from, to);
    if (painter_)
        painter_(window_, windowTop_, from, to);
}

// Row y of the full picture is the background's row (y * ys) >> 8 with
// ys = background height * 256 / full height, and column x its column
// (x * xs) >> 8: the nearest-neighbour stretch of the whole picture.
void ListSurface::PaintBackground(int32_t from, int32_t to)
{
    const bool haveBackground = background_ != nullptr && !background_->Empty();
    // 8-bit fixed point, rounded down, which keeps the last row inside the source: a background of
    // 800 over 7200 gives 28, and row 7199 reads source row 787.
    const int64_t ys = haveBackground ? int64_t { background_->Height() } * 256 / fullHeight_ : 0;
    const int64_t xs = haveBackground ? int64_t { background_->Width() } * 256 / width_ : 0;
    for (int32_t y = from; y < to; ++y) {
        Pixel* row = window_.Row(y - windowTop_);
        if (!haveBackground) {
            std::fill_n(row, width_, Pixel { 0 });
            continue;
        }
        const Pixel* source = background_->Row(static_cast<int32_t>((y * ys) >> 8));
        for (int32_t x = 0; x < width_; ++x)
            row[x] = source[(x * xs) >> 8];
    }
}

void ListSurface::ForgetRows(int32_t from, int32_t to)
{
    if (rows_.height <= 0 || rows_.count == 0)
        return;
    // Rows only partly in the range are forgotten too, since part of their pixels is gone. With
    // rows of 56 from 800, the range 850 to 920 clears rows 0 to 2.
    const int64_t first = std::max<int64_t>(0, FloorDiv(int64_t { from } - rows_.top, rows_.height));
    const int64_t last = std::min<int64_t>(rows_.count - 1, FloorDiv(int64_t { to } - 1 - rows_.top, rows_.height));
    for (int64_t k = first; k <= last; ++k)
        drawn_[static_cast<size_t>(k)] = 0;
}

bool ListSurface::RowCrossesWindow(int32_t row) const
{
    if (row < 0 || row >= rows_.count)
        return false;
    const int64_t top = rows_.top + int64_t { row } * rows_.height;
    return top < int64_t { windowTop_ } + window_.Height() && top + rows_.height > windowTop_;
}

int32_t ListSurface::NextRowToDraw(int32_t from) const
{
    if (rows_.height <= 0 || rows_.count == 0 || window_.Empty())
        return -1;
    // Starts at the window's first row at the earliest, so the search costs no more than the rows
    // in the window, however long the list is.
    const int64_t first
        = std::max<int64_t>({ int64_t { from }, 0, FloorDiv(int64_t { windowTop_ } - rows_.top, rows_.height) });
    const int64_t last = std::min<int64_t>(
        rows_.count - 1, FloorDiv(int64_t { windowTop_ } + window_.Height() - 1 - rows_.top, rows_.height));
    for (int64_t k = first; k <= last; ++k)
        if (!drawn_[static_cast<size_t>(k)])
            return static_cast<int32_t>(k);
    return -1;
}

bool ListSurface::DrawRow(int32_t row, const Surface& image, const DisplayOutput* display, int32_t x, int32_t y)
{
    // The window may have moved since the row was chosen. The row then stays unmarked and is
    // offered again when the window returns to it.
    if (!RowCrossesWindow(row))
        return false;
    DrawItem(window_, windowTop_, image, display, x, rows_.top + row * rows_.height + y);
    // Marked even if the image was empty or the row is partly outside the window. The first keeps
    // NextRowToDraw from offering it forever; in the second case Repaint clears the mark when the
    // window reaches the rest.
    drawn_[static_cast<size_t>(row)] = 1;
    return true;
}

void ListSurface::DrawItem(
    Surface& window, int32_t windowTop, const Surface& image, const DisplayOutput* display, int32_t x, int32_t y)
{
    if (image.Empty())
        return;
    BlitSurface(window, image, display, x, y - windowTop, 0, 0, 0, 0, BlitColourKey, Opaque);
}

int ListSurface::DrawToFrame(DisplayOutput* display, int32_t dstX, int32_t dstY, int32_t screenHeight, uint32_t mode,
    uint32_t alpha, uint8_t angle)
{
    std::lock_guard lock(mutex_);
    if (window_.Empty())
        return 0;
    // The picture row at the top of the screen is -dstY. With dstY -3000 and the window at 2200,
    // the window itself is drawn at -800.
    Cover(-dstY, screenHeight);
    return BlitToFrame(window_, display, dstX, dstY + windowTop_, 0, 0, 0, 0, mode, alpha, angle);
}

int ListSurface::CopyRegion(Surface& dst, int32_t width, int32_t height, int32_t srcX, int32_t srcY)
{
    std::lock_guard lock(mutex_);
    if (window_.Empty()) {
        if (!dst.Resize(width, height))
            return 0;
        dst.Fill(0);
        return 1;
    }
    // Must come before the copy below, whose source row is relative to the window's top after the
    // move.
    Cover(srcY, height);
    return CopySurface(dst, window_, width, height, srcX, srcY - windowTop_);
}

} // namespace tolvo
