#pragma once
// The clipping and pixel loops shared by the blits into the frame and between
// surfaces. Internal to graphics.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "graphics/Surface.h"

namespace tolvo::blit {

// A destination walked in screen coordinates: pixel (x, y) is at
// origin + x * xStep + y * yStep (in pixels), within width x height.
struct Target {
    Pixel* origin = nullptr;
    ptrdiff_t xStep = 1;
    ptrdiff_t yStep = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// What remains of a blit after clipping: cols x rows source pixels from
// (srcX, srcY) to destination (dstX, dstY); key is the colour-key pixel.
struct Region {
    int32_t dstX = 0;
    int32_t dstY = 0;
    int32_t srcX = 0;
    int32_t srcY = 0;
    int32_t cols = 0;
    int32_t rows = 0;
    Pixel key = 0;
};

// Clips a blit of the surface's rectangle to the surface on all four sides and
// to the bounds. width or height 0 means the surface's. Returns false when
// nothing remains. The key is the source pixel at the clipped rectangle's
// top row and its first column before columns cut off by a negative dstX.
inline bool ClipBlit(const Surface& s, int32_t boundWidth, int32_t boundHeight, int32_t dstX, int32_t dstY,
    int32_t width, int32_t height, int32_t srcX, int32_t srcY, Region& out)
{
    int64_t w = width != 0 ? width : s.Width();
    int64_t h = height != 0 ? height : s.Height();
    int64_t sx = srcX, sy = srcY, dx = dstX, dy = dstY;
    if (sx < 0) { // source columns before the surface: skipped, the rest moves right
        w += sx;
        dx -= sx;
        sx = 0;
    }
    if (sy < 0) {
        h += sy;
        dy -= sy;
        sy = 0;
    }
    w = std::min<int64_t>(w, s.Width() - sx);
    h = std::min<int64_t>(h, s.Height() - sy);
    if (w <= 0 || h <= 0)
        return false;
    int64_t right = dx + std::min<int64_t>(w, boundWidth - dx);
    int64_t rows = std::min<int64_t>(h, boundHeight - dy);
    if (dy < 0) {
        rows += dy;
        sy -= dy;
        dy = 0;
    }
    int64_t skipped = 0;
    if (dx < 0) {
        skipped = -dx;
        dx = 0;
    }
    int64_t cols = right - dx;
    if (rows <= 0 || cols <= 0)
        return false;
    out.key = s.At(static_cast<int32_t>(sx), static_cast<int32_t>(sy));
    out.dstX = static_cast<int32_t>(dx);
    out.dstY = static_cast<int32_t>(dy);
    out.srcX = static_cast<int32_t>(sx + skipped);
    out.srcY = static_cast<int32_t>(sy);
    out.cols = static_cast<int32_t>(cols);
    out.rows = static_cast<int32_t>(rows);
    return true;
}

// The alpha argument of a blit as an opacity: its low byte, at most 32.
inline uint32_t ClampOpacity(uint32_t alpha) { return std::min<uint32_t>(alpha & 0xFF, Opaque); }

// Blend for an opacity already within 0..32, without branches so that row
// loops vectorise: a = 0 gives d and a = 32 gives s exactly.
inline Pixel BlendWithin(Pixel d, Pixel s, uint32_t a) { return BlendSpread(Spread(d), Spread(s), a); }

// Pixel operations: Apply gives the new destination pixel, or false to leave it.
struct CopyOp {
    static constexpr bool UsesAlpha = false;
    bool Apply(Pixel, Pixel s, uint32_t, Pixel& out) const
    {
        out = s;
        return true;
    }
};

struct BlendOp {
    static constexpr bool UsesAlpha = false;
    uint32_t alpha;
    bool Apply(Pixel d, Pixel s, uint32_t, Pixel& out) const
    {
        out = BlendWithin(d, s, alpha);
        return true;
    }
};

struct KeyOp {
    static constexpr bool UsesAlpha = false;
    Pixel key;
    bool Apply(Pixel, Pixel s, uint32_t, Pixel& out) const
    {
        out = s;
        return s != key;
    }
};

struct KeyBlendOp {
    static constexpr bool UsesAlpha = false;
    Pixel key;
    uint32_t alpha;
    bool Apply(Pixel d, Pixel s, uint32_t, Pixel& out) const
    {
        out = BlendWithin(d, s, alpha);
        return s != key;
    }
};

// A surface with its own alpha: each pixel at (its alpha * alpha) >> 5.
struct PixelAlphaOp {
    static constexpr bool UsesAlpha = true;
    uint32_t alpha;
    bool Apply(Pixel d, Pixel s, uint32_t pixelAlpha, Pixel& out) const
    {
        // Opacity 0 draws nothing: for a single pixel that is the blend's own
        // result, but a doubled block must keep its other three pixels.
        const uint32_t a = std::min<uint32_t>((pixelAlpha * alpha) >> 5, Opaque);
        out = BlendWithin(d, s, a);
        return a != 0;
    }
};

template <class Op>
inline void DrawRow(Pixel* d, ptrdiff_t xStep, const Pixel* s, const uint8_t* a, int32_t n, const Op& op)
{
    Pixel out = 0;
    if (xStep == 1) {
        for (int32_t i = 0; i < n; ++i) {
            const bool write = op.Apply(d[i], s[i], Op::UsesAlpha ? a[i] : 0u, out);
            d[i] = write ? out : d[i];
        }
        return;
    }
    // Indexing rather than stepping a pointer, which would leave the buffer
    // after the last pixel when the steps run backwards.
    for (int32_t i = 0; i < n; ++i) {
        Pixel& p = d[i * xStep];
        if (op.Apply(p, s[i], Op::UsesAlpha ? a[i] : 0u, out))
            p = out;
    }
}

// Each source pixel as a 2 x 2 block whose top-left pixel is the one blended with.
template <class Op>
inline void DrawRowDoubled(
    Pixel* d, ptrdiff_t xStep, ptrdiff_t yStep, const Pixel* s, const uint8_t* a, int32_t n, const Op& op)
{
    Pixel out = 0;
    for (int32_t i = 0; i < n; ++i) {
        Pixel* block = d + 2 * i * xStep;
        if (op.Apply(*block, s[i], Op::UsesAlpha ? a[i] : 0u, out)) {
            block[0] = out;
            block[xStep] = out;
            block[yStep] = out;
            block[xStep + yStep] = out;
        }
    }
}

// For a turned screen (the screen's y step is one frame pixel): takes the
// source in bands of rows and writes each band's column as one run of
// neighbouring frame pixels, instead of one pixel per frame row.
template <class Op> inline void DrawRegionTurned(const Target& t, const Surface& s, const Region& g, const Op& op)
{
    constexpr int32_t Band = 16;
    const Pixel* rows[Band];
    const uint8_t* alphas[Band] = {};
    Pixel out = 0;
    for (int32_t r0 = 0; r0 < g.rows; r0 += Band) {
        const int32_t n = std::min(Band, g.rows - r0);
        for (int32_t k = 0; k < n; ++k) {
            rows[k] = s.Row(g.srcY + r0 + k) + g.srcX;
            if (Op::UsesAlpha)
                alphas[k] = s.AlphaRow(g.srcY + r0 + k) + g.srcX;
        }
        Pixel* band = t.origin + (g.dstY + r0) * t.yStep + g.dstX * t.xStep;
        for (int32_t c = 0; c < g.cols; ++c) {
            Pixel* column = band + c * t.xStep;
            for (int32_t k = 0; k < n; ++k) {
                Pixel& p = column[k * t.yStep];
                if (op.Apply(p, rows[k][c], Op::UsesAlpha ? alphas[k][c] : 0u, out))
                    p = out;
            }
        }
    }
}

template <class Op>
inline void DrawRegion(const Target& t, const Surface& s, const Region& g, bool doubled, const Op& op)
{
    if (!doubled && (t.yStep == 1 || t.yStep == -1)) {
        DrawRegionTurned(t, s, g, op);
        return;
    }
    for (int32_t r = 0; r < g.rows; ++r) {
        const Pixel* src = s.Row(g.srcY + r) + g.srcX;
        const uint8_t* alpha = Op::UsesAlpha ? s.AlphaRow(g.srcY + r) + g.srcX : nullptr;
        if (doubled) {
            Pixel* d = t.origin + 2 * (g.dstY + r) * t.yStep + 2 * g.dstX * t.xStep;
            DrawRowDoubled(d, t.xStep, t.yStep, src, alpha, g.cols, op);
        } else {
            Pixel* d = t.origin + (g.dstY + r) * t.yStep + g.dstX * t.xStep;
            DrawRow(d, t.xStep, src, alpha, g.cols, op);
        }
    }
}

// Copies rows straight (memmove, so a surface may blit onto itself).
inline void CopyRegionRows(const Target& t, const Surface& s, const Region& g)
{
    const size_t bytes = static_cast<size_t>(g.cols) * sizeof(Pixel);
    for (int32_t r = 0; r < g.rows; ++r)
        std::memmove(t.origin + (g.dstY + r) * t.yStep + g.dstX, s.Row(g.srcY + r) + g.srcX, bytes);
}

// Clips and draws a blit of the surface into the target. doubled: positions
// and bounds are in half the target's size, each pixel drawn as a 2 x 2 block.
inline void Draw(const Target& t, const Surface& s, int32_t dstX, int32_t dstY, int32_t width, int32_t height,
    int32_t srcX, int32_t srcY, uint32_t mode, uint32_t alphaArgument, bool doubled)
{
    Region g;
    const int32_t boundWidth = doubled ? t.width / 2 : t.width;
    const int32_t boundHeight = doubled ? t.height / 2 : t.height;
    if (!ClipBlit(s, boundWidth, boundHeight, dstX, dstY, width, height, srcX, srcY, g))
        return;
    const uint32_t alpha = ClampOpacity(alphaArgument);
    if (s.HasAlpha()) {
        if (alpha != 0)
            DrawRegion(t, s, g, doubled, PixelAlphaOp { alpha });
        return;
    }
    switch (mode) {
    case BlitCopy:
        if (!doubled && t.xStep == 1)
            CopyRegionRows(t, s, g);
        else
            DrawRegion(t, s, g, doubled, CopyOp {});
        return;
    case BlitBlend:
        if (alpha == Opaque)
            Draw(t, s, dstX, dstY, width, height, srcX, srcY, BlitCopy, alpha, doubled);
        else if (alpha != 0)
            DrawRegion(t, s, g, doubled, BlendOp { alpha });
        return;
    case BlitColourKey:
        if (alpha == Opaque)
            DrawRegion(t, s, g, doubled, KeyOp { g.key });
        else if (alpha != 0)
            DrawRegion(t, s, g, doubled, KeyBlendOp { g.key, alpha });
        return;
    default: // an unknown mode draws nothing
        return;
    }
}

} // namespace tolvo::blit
