/*
 * Draws into a display's back buffer: clears it, fills rectangles, blits surfaces and dims the
 * picture. The two fades present their own steps; after the other operations the caller has to
 * present the frame. Blits turn the angle into an origin and two steps, so the shared pixel loops
 * walk the frame in screen order, while fills convert their corners to frame coordinates and work
 * row by row. FadeIn scales from a saved copy, whereas DimFrame and FadeOut scale what is already
 * in the buffer, so their darkening builds up.
 */
#include "graphics/Blit.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "graphics/BlitKernel.h"

namespace tolvo {

namespace {

// The back buffer when the display can be drawn on now; sets error 105 while suspended.
bool Drawable(DisplayOutput* display)
{
    if (!display || !display->IsOpen() || !display->BackBuffer())
        return false;
    if (display->Suspended()) {
        display->SetErrorCode(DisplayErrorSuspended);
        return false;
    }
    return true;
}

bool TurnsAxes(uint8_t angle) { return angle == Angle90 || angle == Angle270; }

// The back buffer walked in screen coordinates for the angle: angle 1 starts at
// the bottom corner with x going up the frame, angle 4 at the right corner
// with x going down it.
blit::Target ScreenTarget(DisplayOutput& display, uint8_t angle)
{
    const ptrdiff_t w = display.FrameWidth();
    const int32_t h = display.FrameHeight();
    blit::Target t;
    // Frame rows follow each other in memory, so a step of w moves one frame row. With w = 240 and
    // angle 90, screen pixel (10, 5) lies at the bottom corner - 10 * 240 + 5: ten rows up, five
    // pixels along.
    if (angle == Angle90) {
        t.origin = display.BottomCorner();
        t.xStep = -w;
        t.yStep = 1;
    } else if (angle == Angle270) {
        t.origin = display.RightCorner();
        t.xStep = w;
        t.yStep = -1;
    } else {
        t.origin = display.BackBuffer();
        t.xStep = 1;
        t.yStep = w;
    }
    // These are the clipping bounds, so they must be the screen's: a turned 240 x 320 frame is 320
    // wide and 240 high.
    t.width = TurnsAxes(angle) ? h : display.FrameWidth();
    t.height = TurnsAxes(angle) ? display.FrameWidth() : h;
    return t;
}

// Both public blits end here and differ only in doubled. ScreenTarget dereferences the display, so
// the Drawable test has to come first.
int BlitToScreen(const Surface& surface, DisplayOutput* display, int32_t dstX, int32_t dstY, int32_t width,
    int32_t height, int32_t srcX, int32_t srcY, uint32_t mode, uint32_t alpha, uint8_t angle, bool doubled)
{
    if (!Drawable(display) || surface.Empty() || !surface.Pixels())
        return 0;
    blit::Draw(ScreenTarget(*display, angle), surface, dstX, dstY, width, height, srcX, srcY, mode, alpha, doubled);
    return 1;
}

// The far edges count as inside because a corner marks an edge, not a pixel: (0, 0) to (w, h) is
// the whole frame.
bool Within(int32_t x, int32_t y, int32_t w, int32_t h) { return x >= 0 && y >= 0 && x <= w && y <= h; }

// target and source may be the same buffer, since each pixel is read and written at one index.
void ScaleAll(Pixel* target, const Pixel* source, size_t count, uint32_t brightness)
{
    for (size_t i = 0; i < count; ++i)
        target[i] = ScaleBrightness(source[i], brightness);
}

} // namespace

int ClearFrame(DisplayOutput* display, uint8_t value)
{
    if (!Drawable(display))
        return 0;
    // memset works on bytes, so both bytes of a pixel get value: 0x12 gives pixels of 0x1212.
    std::memset(display->BackBuffer(), value, display->BackBufferBytes());
    return 1;
}

int FillFrameRect(DisplayOutput* display, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t alpha)
{
    if (!Drawable(display) || !display->FillColour())
        return 0;
    const int32_t w = display->FrameWidth();
    const int32_t h = display->FrameHeight();
    // One corner inside also guarantees left <= right and top <= bottom below, because that corner
    // lies between the clipped edges; std::fill needs the ordered range.
    if (!Within(x0, y0, w, h) && !Within(x1, y1, w, h))
        return 1;
    const int32_t left = std::max(0, std::min(x0, x1));
    const int32_t right = std::min(w, std::max(x0, x1));
    const int32_t top = std::max(0, std::min(y0, y1));
    const int32_t bottom = std::min(h, std::max(y0, y1));
    const Pixel colour = display->FillColour()->colour;
    const uint32_t a = blit::ClampOpacity(alpha);
    if (a == 0)
        return 1;
    for (int32_t y = top; y < bottom; ++y) {
        Pixel* row = display->BackBuffer() + static_cast<size_t>(y) * w;
        if (a == Opaque) {
            std::fill(row + left, row + right, colour);
            continue;
        }
        // The weights a and keep add up to 32, which the shift by 5 divides out again. With a = 8,
        // a channel of 20 over 4 gives (20 * 8 + 4 * 24) >> 5 = 8.
        const uint32_t s = Spread(colour) * a;
        const uint32_t keep = Opaque - a;
        for (int32_t x = left; x < right; ++x)
            row[x] = Unspread((s + Spread(row[x]) * keep) >> 5);
    }
    return 1;
}

int FillScreenRect(
    DisplayOutput* display, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t alpha, uint8_t angle)
{
    if (!display)
        return 0;
    const int32_t w = display->FrameWidth();
    const int32_t h = display->FrameHeight();
    // Corners are edges, hence h - x0 and not h - 1 - x0: with h = 320, screen x 0 to 10 becomes
    // frame y 320 to 310, covering pixel rows 310..319. The reversed order is sorted out by
    // FillFrameRect.
    if (angle == Angle90)
        return FillFrameRect(display, y0, h - x0, y1, h - x1, alpha);
    if (angle == Angle270)
        return FillFrameRect(display, w - y0, x0, w - y1, x1, alpha);
    return FillFrameRect(display, x0, y0, x1, y1, alpha);
}

int BlitToFrame(const Surface& surface, DisplayOutput* display, int32_t dstX, int32_t dstY, int32_t width,
    int32_t height, int32_t srcX, int32_t srcY, uint32_t mode, uint32_t alpha, uint8_t angle)
{
    return BlitToScreen(surface, display, dstX, dstY, width, height, srcX, srcY, mode, alpha, angle, false);
}

int BlitToFrameDoubled(const Surface& surface, DisplayOutput* display, int32_t dstX, int32_t dstY, int32_t width,
    int32_t height, int32_t srcX, int32_t srcY, uint32_t mode, uint32_t alpha, uint8_t angle)
{
    return BlitToScreen(surface, display, dstX, dstY, width, height, srcX, srcY, mode, alpha, angle, true);
}

int FadeIn(DisplayOutput* display, int32_t step)
{
    if (!display || !display->IsOpen() || !display->BackBuffer())
        return 0;
    const size_t count = display->BackBufferBytes() / sizeof(Pixel);
    std::unique_ptr<Pixel[]> original(new (std::nothrow) Pixel[count]);
    // The back buffer is still untouched here, so a failed allocation leaves the frame as it was.
    if (!original)
        return 0;
    std::memcpy(original.get(), display->BackBuffer(), display->BackBufferBytes());
    // With a step of 0 the loop would stay at brightness 8 for ever.
    const int32_t increment = std::max(step, 1);
    for (int32_t b = 8; b <= 32; b += increment) {
        ScaleAll(display->BackBuffer(), original.get(), count, static_cast<uint32_t>(b));
        display->Present();
    }
    return 1;
}

int DimFrame(DisplayOutput* display, uint32_t brightness)
{
    if (!display || !display->IsOpen() || !display->BackBuffer())
        return 0;
    const size_t count = display->BackBufferBytes() / sizeof(Pixel);
    // Works on its own output: two calls with 16 leave about a quarter of the brightness, so the
    // caller must redraw the frame in between.
    ScaleAll(display->BackBuffer(), display->BackBuffer(), count, std::min<uint32_t>(brightness, 32));
    return 1;
}

int FadeOut(DisplayOutput* display, int32_t step)
{
    if (!display || !display->IsOpen() || !display->BackBuffer())
        return 0;
    const size_t count = display->BackBufferBytes() / sizeof(Pixel);
    const int32_t decrement = std::max(step, 1);
    // The passes multiply, so the picture darkens faster than b falls: step 8 runs b = 31, 23, 15
    // and leaves 31 * 23 * 15 / 32768, about a third, before rounding. The dark picture stays in
    // the back buffer.
    for (int32_t b = 31; b > 9; b -= decrement) {
        ScaleAll(display->BackBuffer(), display->BackBuffer(), count, static_cast<uint32_t>(b));
        display->Present();
    }
    return 1;
}

} // namespace tolvo
