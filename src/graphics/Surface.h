#pragma once
// Pictures of 16-bit 5-6-5 pixels (red in bits 15-11, green 10-5, blue 4-0)
// with an optional opacity of 0 (transparent) to 32 (opaque) per pixel, and the
// operations between them. Blits into the display frame are in graphics/Blit.h.
//
// Buffers only grow: refilling a surface with a size that fits its capacity
// allocates nothing, so per-frame work never allocates. A surface is empty
// (0 by 0) after any failed operation that would have resized it.
//
// Results are 1 for success and 0 for refusal or failure. A surface is not
// locked: any thread may use one, one thread at a time (under the owner's
// lock when it is shared).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace tolvo {

using Pixel = uint16_t;

// Full opacity; opacities run 0..32, not 0..31 or 0..255.
inline constexpr uint32_t Opaque = 32;

// The largest surface, in pixels (128 MiB of pixels). Larger sizes are refused
// like a failed allocation. Decoded images are limited further (image loading).
inline constexpr size_t MaxSurfacePixels = size_t { 64 } * 1024 * 1024;

// 8-bit channels to a 5-6-5 pixel.
constexpr Pixel PackRgb(uint32_t r, uint32_t g, uint32_t b)
{
    return static_cast<Pixel>((((r & 0xFF) >> 3) << 11) | (((g & 0xFF) >> 2) << 5) | ((b & 0xFF) >> 3));
}

// Three bytes in the order blue, green, red (24-bit bitmap layout) to a 5-6-5 pixel.
constexpr Pixel PackBgr(const uint8_t* bgr) { return PackRgb(bgr[2], bgr[1], bgr[0]); }

// The three channels of a pixel spread over a 32-bit word with gaps between
// them (green in bits 21-26, red 11-15, blue 0-4), so that one multiplication
// by an opacity up to 32 scales all three without carries between channels.
inline constexpr uint32_t SpreadMask = 0x07E0F81Fu;

constexpr uint32_t Spread(Pixel p) { return (p | (uint32_t { p } << 16)) & SpreadMask; }

constexpr Pixel Unspread(uint32_t w)
{
    w &= SpreadMask;
    return static_cast<Pixel>(w | (w >> 16));
}

// d + floor((s - d) * a / 32) for each channel at once, a in 0..32, on the
// spread words in unsigned (wrapping) arithmetic. Exact: the 5-bit gaps below
// red and green take the remainders of the division, a negative channel
// difference borrows only from the bits above it, which the sum with d gives
// back, and the wrap of a negative total only touches bits above green, which
// the mask removes.
constexpr Pixel BlendSpread(uint32_t d, uint32_t s, uint32_t a) { return Unspread((((s - d) * a) >> 5) + d); }

// Blends s over d with opacity a (0..32), per channel d + floor((s - d) * a / 32).
// Opacities above 32 count as 32.
constexpr Pixel Blend(Pixel d, Pixel s, uint32_t a)
{
    if (a >= Opaque)
        return s;
    return BlendSpread(Spread(d), Spread(s), a);
}

// Blit modes. Any other value draws nothing and still succeeds.
enum BlitMode : uint32_t {
    BlitCopy = 0xCC0020, // d = s
    BlitBlend = 1001, // d = Blend(d, s, alpha)
    BlitColourKey = 1002, // pixels equal to the key (the top-left source pixel drawn) are left out
};

class Surface {
public:
    Surface() = default;
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;
    // Moving leaves the source empty, without buffers.
    Surface(Surface&& other) noexcept { *this = std::move(other); }
    Surface& operator=(Surface&& other) noexcept;
    ~Surface() = default;

    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    bool Empty() const { return width_ <= 0 || height_ <= 0; }
    // The alpha buffer is valid for the current size; blits then use it.
    bool HasAlpha() const { return hasAlpha_; }

    // Width x Height pixels, row by row, rows packed (null when nothing was ever allocated).
    Pixel* Pixels() { return pixels_.get(); }
    const Pixel* Pixels() const { return pixels_.get(); }
    Pixel* Row(int32_t y) { return pixels_.get() + static_cast<size_t>(y) * static_cast<size_t>(width_); }
    const Pixel* Row(int32_t y) const { return pixels_.get() + static_cast<size_t>(y) * static_cast<size_t>(width_); }
    Pixel At(int32_t x, int32_t y) const { return Row(y)[x]; }

    // One opacity 0..32 per pixel in the order of the pixels; meaningful only when HasAlpha().
    uint8_t* Alpha() { return alpha_.get(); }
    const uint8_t* Alpha() const { return alpha_.get(); }
    uint8_t* AlphaRow(int32_t y) { return alpha_.get() + static_cast<size_t>(y) * static_cast<size_t>(width_); }
    const uint8_t* AlphaRow(int32_t y) const
    {
        return alpha_.get() + static_cast<size_t>(y) * static_cast<size_t>(width_);
    }

    // Bytes allocated for pixels and for alpha.
    size_t PixelCapacity() const { return pixelCapacity_; }
    size_t AlphaCapacity() const { return alphaCapacity_; }

    // Makes the surface width x height without alpha, growing the pixel buffer
    // when it is too small. The pixels are not initialised. A size of 0 in
    // either direction gives an empty surface. Returns 0, leaving the surface
    // 0 by 0, for a negative size, one above MaxSurfacePixels, or a failed allocation.
    int Resize(int32_t width, int32_t height);

    // Like Resize, with room for extra pixels beyond width x height that are not
    // part of the picture (scratch rows that a drawing step may overrun).
    int ResizeWithSpare(int32_t width, int32_t height, size_t sparePixels);

    // Gives the surface an alpha buffer for its current size (values not
    // initialised) and sets HasAlpha. Returns 0 and empties the surface when
    // the buffer cannot be allocated.
    int EnableAlpha() { return EnableAlphaWithSpare(0); }
    int EnableAlphaWithSpare(size_t sparePixels);
    // Clears HasAlpha; the buffer is kept for later use.
    void DisableAlpha() { hasAlpha_ = false; }

    // Sets the size to 0 by 0 without alpha; with freeBuffers the buffers are
    // released too, else they are kept for refilling.
    void Reset(bool freeBuffers);

    // Every pixel set to one value; alpha, when present, untouched.
    void Fill(Pixel value);

    size_t PixelCount() const { return static_cast<size_t>(width_) * static_cast<size_t>(height_); }

private:
    int32_t width_ = 0;
    int32_t height_ = 0;
    bool hasAlpha_ = false;
    std::unique_ptr<Pixel[]> pixels_;
    size_t pixelCapacity_ = 0; // bytes
    std::unique_ptr<uint8_t[]> alpha_;
    size_t alphaCapacity_ = 0; // bytes
};

class DisplayOutput;

// Sets the size and has-alpha to 0. With freeBuffers the buffers are freed
// too (both capacities 0); without, they are kept for refilling, so that
// buffers only grow. Always 1.
int ResetSurface(Surface& surface, bool freeBuffers);

// Draws a rectangle of src into dst at (dstX, dstY), clipped to dst's size and
// to src on all four sides; width or height 0 means src's width or height. The
// modes and the per-pixel alpha rule are those of BlitToFrame (graphics/Blit.h).
// Returns 0 when display is null or src has no pixels; drawing nothing succeeds.
int BlitSurface(Surface& dst, const Surface& src, const DisplayOutput* display, int32_t dstX, int32_t dstY,
    int32_t width, int32_t height, int32_t srcX, int32_t srcY, uint32_t mode, uint32_t alpha);

// With width, height, srcX and srcY all 0, dst becomes an exact copy of src
// (size, pixels, alpha). Otherwise dst becomes width x height from src's
// region at (srcX, srcY), alpha included when src has it; the parts of the
// region outside src are black and transparent.
int CopySurface(Surface& dst, const Surface& src, int32_t width, int32_t height, int32_t srcX, int32_t srcY);

// Nearest-neighbour resize (8.8 fixed-point steps); width or height 0 means
// src's. An empty source gives an empty destination and returns 0.
int ScaleSurface(Surface& dst, const Surface& src, int32_t width, int32_t height);

// Draws src into the trapezoid with corners top-left (x0, y0), top-right
// (x1, y1), bottom-left (x2, y2), bottom-right (x3, y3), either with
// horizontal edges (y0 = y1, y2 = y3) or vertical ones (x0 = x2, x1 = x3).
// The result is X = max x wide and Y + r high, r = (Y + 1) / 4 with reflect
// (then a fading mirror image below, and alpha), else 0 (then the background
// is fillByte in every byte, and no alpha). Every span is clipped to the
// result's buffer; a row or column with nothing drawn is not mirrored. Any
// other shape, X <= 0, Y < 0 or an empty source gives an empty result and
// returns 0.
int WarpSurface(Surface& dst, const Surface& src, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
    int32_t y2, int32_t x3, int32_t y3, uint8_t fillByte, bool reflect);

// dst becomes the fading mirror image of src's bottom rows (rows 0: a third of
// src's height; never more than src's height): row k is src row
// (height - 1 - k) with opacity 22 - k * 18 / rows, summed in floating point
// and truncated. An empty source or negative rows give an empty dst and 0.
int MakeReflection(Surface& dst, const Surface& src, int32_t rows);

} // namespace tolvo
