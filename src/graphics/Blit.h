#pragma once
// Drawing into the display output's back buffer, in screen coordinates: x to
// the right and y downwards as the user holds the device. With the angle 1
// (90 degrees) or 4 (270 degrees) the screen is H wide and W high and screen
// pixel (sx, sy) is frame pixel (sy, H - 1 - sx) or (W - 1 - sy, sx); any
// other angle draws unrotated. The rotation is applied while copying.
//
// Every operation returns 0 when the display is missing, not open, or
// suspended (error 105), or the source has no pixels; drawing nothing (all
// clipped away, an unknown mode) succeeds with 1.

#include <cstdint>

#include "graphics/DisplayOutput.h"
#include "graphics/Surface.h"

namespace tolvo {

// Sets every byte of the back buffer to value (0: black).
int ClearFrame(DisplayOutput* display, uint8_t value);

// Fills the frame rectangle between the corners (x0, y0) and (x1, y1), in any
// order, exclusive of the far edges and clipped to the frame, with the
// selected fill colour at opacity alpha (32: the colour itself). Draws nothing
// when neither corner lies within 0..W by 0..H (edges included).
int FillFrameRect(DisplayOutput* display, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t alpha);

// FillFrameRect with the corners given in screen coordinates for the angle.
int FillScreenRect(
    DisplayOutput* display, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t alpha, uint8_t angle);

// Copies a width x height rectangle of the surface from (srcX, srcY) to the
// screen at (dstX, dstY). width or height 0 means the surface's. The rectangle
// is clipped to the surface on all sides and to the screen; mode is a BlitMode
// and alpha an opacity 0..32 (above 32 counts as 32). A surface with alpha
// ignores the mode: each pixel is drawn at (its alpha * alpha) >> 5.
int BlitToFrame(const Surface& surface, DisplayOutput* display, int32_t dstX, int32_t dstY, int32_t width,
    int32_t height, int32_t srcX, int32_t srcY, uint32_t mode, uint32_t alpha, uint8_t angle);

// BlitToFrame with every source pixel drawn as a 2 x 2 block; positions and
// clipping are in a space half the screen's width and height. Blending reads
// the top-left pixel of each block and writes the result to all four.
int BlitToFrameDoubled(const Surface& surface, DisplayOutput* display, int32_t dstX, int32_t dstY, int32_t width,
    int32_t height, int32_t srcX, int32_t srcY, uint32_t mode, uint32_t alpha, uint8_t angle);

// The screen transition from black: from brightness 8/32 up in steps of step
// (0 counts as 1) to 32/32, presenting each step; the last shows the frame
// unchanged. Needs one temporary copy of the frame; returns 0 when that cannot
// be allocated. While suspended the loop runs but presents nothing.
int FadeIn(DisplayOutput* display, int32_t step);

// The back buffer at brightness b / 32 (b 0..32), in place: one frame of a
// fade-in that the caller composes frame by frame. Returns 0 without a frame.
int DimFrame(DisplayOutput* display, uint32_t brightness);

// The fade to black at exit: brightness b = 31, 31 - step, ... while b > 9,
// each step darkening the previous result by b / 32 and presenting it.
int FadeOut(DisplayOutput* display, int32_t step);

// Every channel of p multiplied by b (0..32) and shifted right by 5.
constexpr Pixel ScaleBrightness(Pixel p, uint32_t b) { return Unspread((Spread(p) * b) >> 5); }

} // namespace tolvo
