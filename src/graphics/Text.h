#pragma once
// Rendering a text into a Surface: GDI DrawText semantics on FreeType glyphs
// (graphics/Font.h), with our own layout of the four formats the program uses.
//
// The result is a surface without alpha: the text's anti-aliased glyphs
// blended over the background colour, in 5-6-5 with green's lowest bit 0 (the
// 5-5-5 look of the skin's bitmaps). The background is opaque, so drawing
// the surface with the colour-key blit leaves it out.
//
// Callable from any thread at once: each thread renders with its own FreeType
// state. The target surface belongs to the caller.

#include <cstdint>
#include <string_view>

#include "graphics/Surface.h"

namespace tolvo {

class DisplayOutput;

// DrawText format flags (their platform values). Other bits are ignored.
inline constexpr uint32_t DT_CENTER = 0x01;
inline constexpr uint32_t DT_RIGHT = 0x02;
inline constexpr uint32_t DT_WORDBREAK = 0x10;
inline constexpr uint32_t DT_SINGLELINE = 0x20;
inline constexpr uint32_t DT_NOPREFIX = 0x800; // always in effect: '&' is an ordinary character

// The widest text surface, in pixels; wider one-line extents fail the render.
inline constexpr int32_t MaxTextWidth = 16384;

// A 24-bit colour 0x00BBGGRR as a 5-6-5 pixel with green's lowest bit 0.
constexpr Pixel TextPixel(uint32_t colour)
{
    const uint32_t r = colour & 0xFF;
    const uint32_t g = (colour >> 8) & 0xFF;
    const uint32_t b = (colour >> 16) & 0xFF;
    return static_cast<Pixel>(((r >> 3) << 11) | ((g >> 3) << 6) | (b >> 3));
}

// Renders text (up to its first zero unit) in the Tahoma-metric face at the
// cell height (pixels) and weight into surface.
//
// format: 0 (lines broken at CR, LF and CR LF only), DT_WORDBREAK (also
// wrapped at spaces; a word wider than the box is not broken), optionally with
// DT_CENTER or DT_RIGHT, or DT_SINGLELINE (one line; CR and LF draw nothing).
//
// boxMode false: the surface is as wide as the whole text's one-line extent.
// boxMode true: the text is laid out in a box as wide as the screen in the
// display's current orientation plus widthAdjust (negative narrows it); the
// surface is that wide. Either way the surface is as high as the laid-out
// lines (lines x cell height). An empty text has no lines: the surface is 0
// high (and 0 wide without a box), and the call succeeds.
//
// Returns 1 on success. Returns 0 and leaves the surface 0 by 0 when the
// height is outside 1..512, no font can be opened, the box is not at least 1
// pixel wide (or boxMode without a display), the extent is above
// MaxTextWidth, or the surface cannot be allocated.
int RenderText(Surface& surface, const DisplayOutput* display, int32_t height, int32_t weight, uint32_t textColour,
    std::u16string_view text, uint32_t format, bool boxMode, int32_t widthAdjust, uint32_t backColour);

// Renders text so that it stays in a box boxWidth pixels wide and maxLines
// lines high (the lines of FitLines, graphics/TextLayout.h): with
// DT_WORDBREAK it wraps at spaces and breaks words wider than the box,
// without it each CR/LF paragraph is a line (DT_SINGLELINE: one line); a line
// that does not fit, and the last one when text is left over, ends in an
// ellipsis. The surface is as wide as the widest line (at most the box; the
// lines aligned in it by DT_CENTER or DT_RIGHT) and lines x height high.
// An empty text gives a 0 x 0 surface and succeeds. Returns 0, leaving the
// surface 0 by 0, when the height is outside 1..512, no font can be opened,
// the box is under 1 or over MaxTextWidth pixels, or the surface cannot be
// allocated.
int RenderTextInBox(Surface& surface, int32_t height, int32_t weight, uint32_t textColour, std::u16string_view text,
    uint32_t format, int32_t boxWidth, int32_t maxLines, uint32_t backColour);

// Whether RenderTextInBox would show all of the text, nothing cut (false
// when no font serves).
bool TextFitsInBox(
    int32_t height, int32_t weight, std::u16string_view text, uint32_t format, int32_t boxWidth, int32_t maxLines);

// The one-line extent of text (up to its first zero unit) at the cell height
// and weight, as RenderText measures it without a box: the sum of the
// advances, and the line height. Returns 0 (both 0) when no font serves.
int MeasureText(int32_t height, int32_t weight, std::u16string_view text, int32_t& width, int32_t& lineHeight);

} // namespace tolvo
