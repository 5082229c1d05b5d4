// Operations between surfaces: blits, copies, scaling, warps and reflections.

#include <algorithm>
#include <cstring>

#include "graphics/BlitKernel.h"
#include "graphics/Surface.h"

namespace tolvo {

namespace {

// Opacity of reflection row or column k of r: 22 fading by 18 over the run.
uint8_t ReflectionOpacity(int32_t k, int32_t r)
{
    // The cast drops the fraction: over a run of 6 the values are 22, 19, 16, 13, 10 and 7. k
    // stays below r in the callers, so r is never 0 here and the result stays above 3.
    return static_cast<uint8_t>(static_cast<int32_t>(22.0 - static_cast<double>(k) * 18.0 / r));
}

// Copies the region of src at (srcX, srcY) into dst, already sized
// width x height; the parts outside src are black and, with alpha, transparent.
void CopyRegion(Surface& dst, const Surface& src, int32_t srcX, int32_t srcY)
{
    const int32_t width = dst.Width();
    const int32_t height = dst.Height();
    const bool alpha = src.HasAlpha();
    // Columns [left, right) of dst have a source pixel. With a source 10 wide and width 8, srcX -3
    // gives 3..8 and srcX 6 gives 0..4. The sums are 64-bit because negating the lowest int32_t
    // would overflow, and clamping right to at least left keeps the fills below from overlapping.
    const int64_t left = std::clamp<int64_t>(-int64_t { srcX }, 0, width);
    const int64_t right = std::clamp<int64_t>(int64_t { src.Width() } - srcX, left, width);
    for (int32_t r = 0; r < height; ++r) {
        Pixel* out = dst.Row(r);
        uint8_t* outAlpha = alpha ? dst.AlphaRow(r) : nullptr;
        const int64_t y = int64_t { srcY } + r;
        // This test must come before the copy: it rules out the rows and offsets for which src has
        // no pixel to point at.
        if (y < 0 || y >= src.Height() || left >= right) {
            std::fill_n(out, width, Pixel { 0 });
            if (alpha)
                std::fill_n(outAlpha, width, uint8_t { 0 });
            continue;
        }
        std::fill(out, out + left, Pixel { 0 });
        std::fill(out + right, out + width, Pixel { 0 });
        // Not negative, because left is at least -srcX whenever the span is not empty.
        const size_t from = static_cast<size_t>(srcX + left);
        std::memcpy(
            out + left, src.Row(static_cast<int32_t>(y)) + from, static_cast<size_t>(right - left) * sizeof(Pixel));
        if (alpha) {
            std::fill(outAlpha, outAlpha + left, uint8_t { 0 });
            std::fill(outAlpha + right, outAlpha + width, uint8_t { 0 });
            std::memcpy(
                outAlpha + left, src.AlphaRow(static_cast<int32_t>(y)) + from, static_cast<size_t>(right - left));
        }
    }
}

// Runs an operation that resizes dst from src; when both are the same
// surface, it works on a scratch surface that then replaces dst.
template <class Operation> int IntoDestination(Surface& dst, const Surface& src, Operation operation)
{
    // The operations resize their target before they read src, so working in place would destroy
    // the source. The scratch surface replaces dst even when the operation returns 0.
    if (&dst != &src)
        return operation(dst);
    Surface scratch;
    int result = operation(scratch);
    dst = std::move(scratch);
    return result;
}

// Corners in the order top left, top right, bottom left, bottom right: WarpRows runs its left edge
// from x0 to x2 and its right edge from x1 to x3, WarpColumns its top edge from y0 to y1 and its
// bottom edge from y2 to y3.
struct WarpShape {
    int32_t x0, y0, x1, y1, x2, y2, x3, y3;
};

// One step of a warp's edge interpolation: start + ((i * (delta * 256 / count)) >> 8).
int64_t EdgeAt(int64_t start, int64_t delta, int64_t count, int64_t i)
{
    // The step is kept in 1/256ths of a pixel. For delta 10 over count 4 it is 640, so i = 3 gives
    // 1920 >> 8 = 7. count must not be 0, and since i stays below it the far corner itself is not
    // quite reached.
    return start + ((i * (delta * 256 / count)) >> 8);
}

// Stretches one source row over each row 0..Y of dst, between two slanting side edges. Only the x
// corners of q are read. Y + 1 must fit an int32_t, which Warp checks.
void WarpRows(Surface& dst, const Surface& src, const WarpShape& q, int32_t X, int32_t Y, int32_t r, bool reflect)
{
    const int64_t rowCount = int64_t { Y } + 1;
    const int64_t rowStep = int64_t { src.Height() } * 256 / rowCount;
    auto spanLeft = [&](int64_t i) { return EdgeAt(q.x0, int64_t { q.x2 } - q.x0, rowCount, i); };
    auto spanRight = [&](int64_t i) { return EdgeAt(q.x1, int64_t { q.x3 } - q.x1, rowCount, i); };
    for (int64_t i = 0; i <= Y; ++i) {
        const int64_t left = spanLeft(i);
        // Both edges belong to the span, hence the + 1. Where the edges have crossed, n is 0 or
        // less and the row keeps its fill.
        const int64_t n = spanRight(i) - left + 1;
        if (n <= 0)
            continue;
        const Pixel* source = src.Row(static_cast<int32_t>((i * rowStep) >> 8));
        const int64_t columnStep = int64_t { src.Width() } * 256 / n;
        Pixel* out = dst.Row(static_cast<int32_t>(i));
        uint8_t* outAlpha = reflect ? dst.AlphaRow(static_cast<int32_t>(i)) : nullptr;
        // Clips the span to columns 0..X - 1 while k still counts from the unclipped left edge, so
        // clipping does not shift or rescale the picture. A span of -2..5 with X = 4 has n = 8 and
        // draws k = 2..5.
        const int64_t first = std::max<int64_t>(0, -left);
        const int64_t last = std::min<int64_t>(n, X - left);
        for (int64_t k = first; k < last; ++k) {
            out[left + k] = source[(k * columnStep) >> 8];
            if (reflect)
                outAlpha[left + k] = Opaque;
        }
    }
    // Row Y + 1 + k mirrors the span of row Y - k.
    for (int32_t k = 0; reflect && k <= r - 2; ++k) {
        const int32_t from = Y - k;
        const int32_t to = Y + 1 + k;
        if (from < 0)
            break;
        const int64_t left = std::max<int64_t>(0, spanLeft(from));
        const int64_t right = std::min<int64_t>(X - 1, spanRight(from));
        if (right < left)
            continue;
        const uint8_t opacity = ReflectionOpacity(k, r);
        // The copy is taken from dst, not src, so the mirror gets the row already scaled and
        // placed; the loop above must therefore have finished.
        std::memcpy(dst.Row(to) + left, dst.Row(from) + left, static_cast<size_t>(right - left + 1) * sizeof(Pixel));
        std::fill(dst.AlphaRow(to) + left, dst.AlphaRow(to) + right + 1, opacity);
    }
}

// The counterpart of WarpRows for upright sides: each column i gets one source column, stretched
// between the top and bottom edges. Only the y corners of q are read, and X must be above 0
// because it divides.
void WarpColumns(Surface& dst, const Surface& src, const WarpShape& q, int32_t X, int32_t Y, int32_t r, bool reflect)
{
    const int64_t columnStep = int64_t { src.Width() } * 256 / X;
    const int64_t lastRow = int64_t { Y } + r; // the buffer holds rows 0..Y + r
    const int32_t width = dst.Width();
    for (int64_t i = 0; i < X; ++i) {
        const int64_t top = EdgeAt(q.y0, int64_t { q.y1 } - q.y0, X, i);
        const int64_t bottom = EdgeAt(q.y2, int64_t { q.y3 } - q.y2, X, i);
        const int64_t n = bottom - top + 1;
        if (n <= 0)
            continue;
        const int32_t sourceColumn = static_cast<int32_t>((i * columnStep) >> 8);
        const int64_t rowStep = int64_t { src.Height() } * 256 / n;
        Pixel* out = dst.Pixels() + i;
        uint8_t* outAlpha = reflect ? dst.Alpha() + i : nullptr;
        const int64_t first = std::max<int64_t>(0, -top);
        // Stops at lastRow inclusive: with top 2 and lastRow 9, k ends at 7, which writes row 9.
        const int64_t last = std::min<int64_t>(n, lastRow + 1 - top);
        for (int64_t k = first; k < last; ++k) {
            const size_t at = static_cast<size_t>(top + k) * static_cast<size_t>(width);
            out[at] = src.Row(static_cast<int32_t>((k * rowStep) >> 8))[sourceColumn];
            if (reflect)
                outAlpha[at] = Opaque;
        }
        // The r pixels below the bottom mirror the column upwards from it.
        for (int32_t k = 0; reflect && k < r; ++k) {
            const int64_t from = bottom - k;
            const int64_t to = bottom + 1 + k;
            if (from < 0 || from > lastRow || to < 0)
                continue;
            // to only grows with k, so nothing further down can fit; a from outside the buffer
            // merely skips its pixel.
            if (to > lastRow)
                break;
            out[static_cast<size_t>(to) * width] = out[static_cast<size_t>(from) * width];
            outAlpha[static_cast<size_t>(to) * width] = ReflectionOpacity(k, r);
        }
    }
}

int Warp(Surface& dst, const Surface& src, const WarpShape& q, uint8_t fillByte, bool reflect)
{
    // One pair of opposite edges must be parallel to an axis. A plain rectangle meets both tests
    // and goes through WarpRows.
    const bool horizontal = q.y0 == q.y1 && q.y2 == q.y3;
    const bool vertical = q.x0 == q.x2 && q.x1 == q.x3;
    const int32_t X = std::max({ q.x0, q.x1, q.x2, q.x3 });
    const int32_t Y = std::max({ q.y0, q.y1, q.y2, q.y3 });
    if ((!horizontal && !vertical) || X <= 0 || Y < 0 || Y == INT32_MAX || src.Empty() || !src.Pixels()) {
        dst.Reset(false);
        return 0;
    }
    // The reflection is a quarter of the rows 0..Y: Y = 99 gives 25. With Y below 3 it has no
    // rows, though the surface still gets its alpha.
    const int32_t r = reflect ? static_cast<int32_t>((int64_t { Y } + 1) / 4) : 0;
    // The height is one less than the rows 0..Y + r that may be written, so the last one lands in
    // the spare X pixels. For Y = 99 and r = 25 the height is 124 and row 124 is the spare one;
    // dropping the spare would let the warps write past the buffer.
    const int64_t height = int64_t { Y } + r;
    if (height > INT32_MAX || !dst.ResizeWithSpare(X, static_cast<int32_t>(height), static_cast<size_t>(X))
        || (reflect && !dst.EnableAlphaWithSpare(static_cast<size_t>(X)))) {
        dst.Reset(false);
        return 0;
    }
    // The spare row is filled too. memset works in bytes, so fillByte 0x12 makes a 16-bit pixel
    // 0x1212. With alpha, whatever the warp does not draw stays transparent.
    const size_t pixels = dst.PixelCount() + static_cast<size_t>(X);
    std::memset(dst.Pixels(), fillByte, pixels * sizeof(Pixel));
    if (reflect)
        std::memset(dst.Alpha(), 0, pixels);
    if (horizontal)
        WarpRows(dst, src, q, X, Y, r, reflect);
    else
        WarpColumns(dst, src, q, X, Y, r, reflect);
    return 1;
}

} // namespace

int BlitSurface(Surface& dst, const Surface& src, const DisplayOutput* display, int32_t dstX, int32_t dstY,
    int32_t width, int32_t height, int32_t srcX, int32_t srcY, uint32_t mode, uint32_t alpha)
{
    if (!display || src.Empty() || !src.Pixels())
        return 0;
    // A missing display or source is a failure, but an empty destination counts as success with
    // nothing drawn. The display is only tested for null here.
    if (dst.Empty() || !dst.Pixels())
        return 1;
    blit::Target t;
    t.origin = dst.Pixels();
    t.xStep = 1;
    // Rows lie one after another, so one step down is a whole width of pixels.
    t.yStep = dst.Width();
    t.width = dst.Width();
    t.height = dst.Height();
    blit::Draw(t, src, dstX, dstY, width, height, srcX, srcY, mode, alpha, false);
    return 1;
}

int CopySurface(Surface& dst, const Surface& src, int32_t width, int32_t height, int32_t srcX, int32_t srcY)
{
    // Only four zeros together mean the whole source. Otherwise a zero width or height is taken
    // literally, unlike in ScaleSurface, where each zero stands for the source's own size.
    const bool whole = width == 0 && height == 0 && srcX == 0 && srcY == 0;
    if (whole && &dst == &src)
        return 1;
    if (whole) {
        width = src.Width();
        height = src.Height();
    }
    return IntoDestination(dst, src, [&](Surface& out) {
        if (!out.Resize(width, height) || (src.HasAlpha() && !out.EnableAlpha()))
            return 0;
        if (!out.Empty())
            CopyRegion(out, src, srcX, srcY);
        return 1;
    });
}

int ScaleSurface(Surface& dst, const Surface& src, int32_t width, int32_t height)
{
    if (src.Empty() || !src.Pixels()) {
        dst.Reset(false);
        return 0;
    }
    if (width == 0)
        width = src.Width();
    if (height == 0)
        height = src.Height();
    // Zeros have been replaced by now, so what passes is above 0 and can divide below.
    if (width < 0 || height < 0) {
        dst.Reset(false);
        return 0;
    }
    return IntoDestination(dst, src, [&](Surface& out) {
        if (!out.Resize(width, height) || (src.HasAlpha() && !out.EnableAlpha()))
            return 0;
        // Nearest-pixel steps in 1/256ths: from 100 to 40 columns xs is 640, so x = 3 reads column
        // 7 and x = 39 column 97. Rounding the step down keeps the last sample inside the source.
        const int64_t xs = int64_t { src.Width() } * 256 / width;
        const int64_t ys = int64_t { src.Height() } * 256 / height;
        for (int32_t y = 0; y < height; ++y) {
            const int32_t sy = static_cast<int32_t>((y * ys) >> 8);
            const Pixel* source = src.Row(sy);
            Pixel* target = out.Row(y);
            int64_t sx = 0;
            for (int32_t x = 0; x < width; ++x, sx += xs)
                target[x] = source[sx >> 8];
            // Alpha is sampled with the same steps as the colours, so each opacity stays with its
            // pixel.
            if (src.HasAlpha()) {
                const uint8_t* sourceAlpha = src.AlphaRow(sy);
                uint8_t* targetAlpha = out.AlphaRow(y);
                sx = 0;
                for (int32_t x = 0; x < width; ++x, sx += xs)
                    targetAlpha[x] = sourceAlpha[sx >> 8];
            }
        }
        return 1;
    });
}

int WarpSurface(Surface& dst, const Surface& src, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
    int32_t y2, int32_t x3, int32_t y3, uint8_t fillByte, bool reflect)
{
    const WarpShape shape { x0, y0, x1, y1, x2, y2, x3, y3 };
    return IntoDestination(dst, src, [&](Surface& out) { return Warp(out, src, shape, fillByte, reflect); });
}

// Makes a surface holding only the mirrored bottom rows of src, without the picture itself; any
// alpha of src is not read.
int MakeReflection(Surface& dst, const Surface& src, int32_t rows)
{
    if (src.Empty() || !src.Pixels() || rows < 0) {
        dst.Reset(false);
        return 0;
    }
    // A source under 3 rows high gives 0 rows here, and the loop below then does not run.
    if (rows == 0)
        rows = src.Height() / 3;
    // Without this limit the row index src.Height() - 1 - k would go below 0.
    rows = std::min(rows, src.Height());
    return IntoDestination(dst, src, [&](Surface& out) {
        if (!out.Resize(src.Width(), rows) || !out.EnableAlpha())
            return 0;
        // The opacity steps down by 18 / rows from 22, summed as it goes.
        double opacity = 22.0;
        const double fade = 18.0 / rows;
        for (int32_t k = 0; k < rows; ++k, opacity -= fade) {
            std::memcpy(out.Row(k), src.Row(src.Height() - 1 - k), static_cast<size_t>(src.Width()) * sizeof(Pixel));
            std::fill_n(out.AlphaRow(k), src.Width(), static_cast<uint8_t>(static_cast<int32_t>(opacity)));
        }
        return 1;
    });
}

} // namespace tolvo
