// Blits, fills and fades on the display output's back buffer.

#include <gtest/gtest.h>

#include <vector>

#include "display_test_fixture.h"
#include "graphics/Blit.h"

namespace tolvo {
namespace {

using test::MakeSurface;
using test::Numbered;
using test::OpenDisplay;

// Nonzero, so a pixel left undrawn reads differently from a copied 0x0000, a value that the
// surface of the key test further down contains.
constexpr Pixel Background = 0x0841;

struct Point {
    int32_t x, y;
};

// Where screen pixel (sx, sy) lives in a W x H frame, by the orientation table.
Point FramePixelOf(uint8_t angle, int32_t sx, int32_t sy, int32_t w, int32_t h)
{
    // Screen x runs up the frame and screen y runs to the right. In a 240 x 320 frame screen (0,
    // 0) is frame (0, 319) and screen (319, 239) is frame (239, 0).
    if (angle == 1)
        return { sy, h - 1 - sx };
    // The opposite quarter turn: screen x runs down the frame and screen y to the left, so in a
    // 240 x 320 frame screen (0, 0) is frame (239, 0).
    if (angle == 4)
        return { w - 1 - sy, sx };
    // The remaining values, 2 and 3 among them, are expected to draw unturned.
    return { sx, sy };
}

// For these two angles the screen is as wide as the frame is high, so a 7 x 5 frame goes with a 5
// x 7 screen image. The angles have to be the ones that FramePixelOf turns, or mapped points leave
// the frame.
bool TurnsAxes(uint8_t angle) { return angle == 1 || angle == 4; }

// A screen image: what a copy blit should leave, built pixel by pixel from the
// definition (every source pixel of the rectangle that lands on the screen).
struct Screen {
    int32_t width, height;
    std::vector<Pixel> pixels;
    Screen(int32_t w, int32_t h)
        : width(w)
        , height(h)
        , pixels(static_cast<size_t>(w * h), Background)
    {
    }
    // There is no range check here; the caller must clip first, as CopyBlit does.
    Pixel& At(int32_t x, int32_t y) { return pixels[static_cast<size_t>(y * width + x)]; }

    // The destination counts in blocks of scale x scale pixels: with scale 2, dstX = 1 starts at
    // screen column 2. Both clips are tested pixel by pixel, so no clipped rectangle has to be
    // worked out.
    void CopyBlit(
        const Surface& s, int32_t dstX, int32_t dstY, int32_t w, int32_t h, int32_t srcX, int32_t srcY, int scale = 1)
    {
        // Zero stands for the full surface width whatever srcX is, and what then runs past the
        // surface is dropped below. A negative width is kept, so the loop over u has no turns and
        // nothing is drawn.
        if (w == 0)
            w = s.Width();
        if (h == 0)
            h = s.Height();
        for (int32_t v = srcY; v < srcY + h; ++v)
            for (int32_t u = srcX; u < srcX + w; ++u) {
                // A source pixel outside the surface is skipped but keeps its place. With srcX =
                // -2, w = 4 and dstX = 3, columns -2 and -1 are dropped and source column 0 lands
                // at screen column 5.
                if (u < 0 || v < 0 || u >= s.Width() || v >= s.Height())
                    continue;
                const int32_t x = dstX + u - srcX, y = dstY + v - srcY;
                // The division rounds down, which puts an odd last row or column out of reach: 9
                // pixels at scale 2 hold 4 blocks, and screen column 8 keeps its background.
                if (x < 0 || y < 0 || x >= width / scale || y >= height / scale)
                    continue;
                for (int32_t by = 0; by < scale; ++by)
                    for (int32_t bx = 0; bx < scale; ++bx)
                        At(x * scale + bx, y * scale + by) = s.At(u, v);
            }
    }
};

// Walks the whole screen, so pixels that should be untouched are compared too. A failing ASSERT_EQ
// leaves just this helper; the calling test carries on with its next case.
void ExpectFrameShows(OpenDisplay& d, Screen& screen, uint8_t angle, const char* what)
{
    // The mapping needs the frame's own size. For a turned angle that is the screen's size
    // exchanged, so screen.width and screen.height would be wrong here.
    const int32_t w = d.output.FrameWidth(), h = d.output.FrameHeight();
    for (int32_t sy = 0; sy < screen.height; ++sy)
        for (int32_t sx = 0; sx < screen.width; ++sx) {
            Point p = FramePixelOf(angle, sx, sy, w, h);
            ASSERT_EQ(d.At(p.x, p.y), screen.At(sx, sy))
                << what << " angle " << int(angle) << " screen (" << sx << "," << sy << ")";
        }
}

// The reference image and the blit get the same arguments, and the full screen is compared, so a
// pixel too many fails just like a missing one.
TEST(BlitToFrame, CopiesAndClipsAtEveryAngle)
{
    // Width and height 0 ask for the whole surface. With the 4 x 3 surface, "rectangle past the
    // surface" leaves the 2 x 2 pixels from (2, 1) to (3, 2), and "source x past the width" leaves
    // none.
    struct Placement {
        const char* what;
        int32_t dstX, dstY, width, height, srcX, srcY;
    } placements[] = {
        { "inside", 1, 1, 0, 0, 0, 0 },
        { "left edge cut", -2, 0, 0, 0, 0, 0 },
        { "top edge cut", 0, -1, 0, 0, 0, 0 },
        { "right and bottom cut", 4, 3, 0, 0, 0, 0 },
        { "sub-rectangle", 2, 0, 2, 2, 1, 1 },
        { "rectangle past the surface", 0, 0, 10, 10, 2, 1 },
        { "negative source x", 3, 1, 4, 2, -2, 0 },
        { "negative source y", 0, 2, 3, 3, 0, -2 },
        { "source x past the width", 0, 0, 2, 2, 4, 0 },
        { "source y past the height", 0, 0, 2, 2, 0, 3 },
        { "off the screen", 50, 50, 0, 0, 0, 0 },
        { "negative width", 0, 0, -3, 0, 0, 0 },
    };
    const Surface s = MakeSurface(4, 3, Numbered);
    for (uint8_t angle : { 0, 1, 2, 4, 3 }) {
        for (const Placement& p : placements) {
            OpenDisplay d(7, 5, angle);
            // Needed before the blit: the reference image starts as Background, while a new back
            // buffer starts black.
            d.Fill(Background);
            Screen screen(TurnsAxes(angle) ? 5 : 7, TurnsAxes(angle) ? 7 : 5);
            screen.CopyBlit(s, p.dstX, p.dstY, p.width, p.height, p.srcX, p.srcY);
            // The result is 1 even when nothing lands on the screen, as with "off the screen" and
            // "negative width".
            ASSERT_EQ(
                BlitToFrame(s, &d.output, p.dstX, p.dstY, p.width, p.height, p.srcX, p.srcY, BlitCopy, 32, angle), 1);
            ExpectFrameShows(d, screen, angle, p.what);
        }
    }
    // Larger than the bands a turned screen is drawn in, cut on every side.
    const Surface big = MakeSurface(30, 41, Numbered);
    // At (-3, -5) the first 3 columns and 5 rows are cut off. At (10, 20) on the 33 x 27 screen,
    // 23 of the 30 columns and 7 of the 41 rows remain.
    for (uint8_t angle : { 0, 1, 4 })
        for (Point at : { Point { -3, -5 }, Point { 4, 2 }, Point { 10, 20 } }) {
            OpenDisplay d(33, 27, angle);
            d.Fill(Background);
            Screen screen(TurnsAxes(angle) ? 27 : 33, TurnsAxes(angle) ? 33 : 27);
            screen.CopyBlit(big, at.x, at.y, 0, 0, 0, 0);
            ASSERT_EQ(BlitToFrame(big, &d.output, at.x, at.y, 0, 0, 0, 0, BlitCopy, 32, angle), 1);
            ExpectFrameShows(d, screen, angle, "large");
        }
}

// Compares with positions worked out by hand instead of a Screen image, so a mistake that the blit
// shared with FramePixelOf would still show.
TEST(BlitToFrame, DocumentedClippingAndRotationCases)
{
    // dstX = -5 of a 10-wide surface: columns 5..9 at screen columns 0..4.
    OpenDisplay d(20, 4);
    d.Fill(Background);
    const Surface s = MakeSurface(10, 1, Numbered);
    BlitToFrame(s, &d.output, -5, 0, 0, 0, 0, 0, BlitCopy, 32, 0);
    for (int32_t x = 0; x < 5; ++x)
        EXPECT_EQ(d.At(x, 0), Numbered(x + 5, 0));
    EXPECT_EQ(d.At(5, 0), Background);

    // Angle 1 on a 240 x 320 frame: the screen is 320 x 240 and screen (0, 0) is frame (0, 319).
    OpenDisplay turned(240, 320, 1);
    turned.Fill(Background);
    const Surface one = MakeSurface(1, 1, [](int32_t, int32_t) { return Pixel(0xF800); });
    BlitToFrame(one, &turned.output, 0, 0, 0, 0, 0, 0, BlitCopy, 32, 1);
    EXPECT_EQ(turned.At(0, 319), 0xF800);
    // The far corner of the 320 x 240 screen is reachable and nothing beyond it.
    BlitToFrame(one, &turned.output, 319, 239, 0, 0, 0, 0, BlitCopy, 32, 1);
    // By the angle 1 rule x = 239 and y = 320 - 1 - 319 = 0.
    EXPECT_EQ(turned.At(239, 0), 0xF800);
    // Screen columns end at 319 and rows at 239. Clipping against the frame's 240 x 320 instead
    // would let the second of these blits through and lose the pixel at (319, 239).
    BlitToFrame(one, &turned.output, 320, 0, 0, 0, 0, 0, BlitCopy, 32, 1);
    BlitToFrame(one, &turned.output, 0, 240, 0, 0, 0, 0, BlitCopy, 32, 1);
    // Counting over the whole buffer also finds a pixel written at a wrong place, which checks of
    // single positions would miss.
    int drawn = 0;
    for (int32_t i = 0; i < 240 * 320; ++i)
        drawn += turned.output.BackBuffer()[i] == 0xF800;
    EXPECT_EQ(drawn, 2);
}

// A background whose pixels all differ, so that the pixel a blend read shows.
Pixel BackgroundAt(int32_t x, int32_t y) { return static_cast<Pixel>(0x8000 | (y * 37 + x * 11) * 97); }

// An open display whose screen at the angle is screenW x screenH, with the
// varied background on every screen pixel.
struct TurnedDisplay {
    // Takes the screen size and exchanges it for a turned angle to get the frame size: 8 x 24 at
    // angle 1 opens a 24 x 8 frame.
    TurnedDisplay(int32_t screenW, int32_t screenH, uint8_t screenAngle)
        : angle(screenAngle)
        , d(TurnsAxes(screenAngle) ? screenH : screenW, TurnsAxes(screenAngle) ? screenW : screenH, screenAngle)
        , width(screenW)
        , height(screenH)
    {
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                At(x, y) = BackgroundAt(x, y);
    }
    // Takes screen positions, while d.At takes frame positions. The constructor paints the
    // background through the returned reference.
    Pixel& At(int32_t sx, int32_t sy)
    {
        Point p = FramePixelOf(angle, sx, sy, d.output.FrameWidth(), d.output.FrameHeight());
        return d.At(p.x, p.y);
    }
    uint8_t angle;
    OpenDisplay d;
    int32_t width, height;
};

// The expected pixel is computed from the source and from BackgroundAt, because by the time of the
// comparison the blit has overwritten the old value on the display.
TEST(BlitToFrame, ModesFollowTheBlendRuleAtEveryAngle)
{
    const Pixel key = 0x07E0;
    // The source's first pixel is the key colour; others vary. Taller than
    // the bands a turned screen is drawn in.
    const Surface s = MakeSurface(6, 21, [&](int32_t x, int32_t y) {
        // Pixels where x + y is a multiple of 3 are the key, (0, 0) included. The others lie
        // between 0x1111 and 0x7A7A, so none of them equals the key 0x07E0 by accident.
        return (x + y) % 3 == 0 ? key : static_cast<Pixel>(0x1111 * (x + 1) + y * 0x0101);
    });
    struct Case {
        uint32_t mode, alpha;
    } cases[] = {
        { BlitCopy, 32 },
        { BlitCopy, 5 },
        { BlitBlend, 0 },
        { BlitBlend, 1 },
        { BlitBlend, 16 },
        { BlitBlend, 31 },
        { BlitBlend, 32 },
        { BlitBlend, 0x110 },
        { BlitColourKey, 32 },
        { BlitColourKey, 20 },
        { BlitColourKey, 0 },
        { BlitColourKey, 255 },
        { 0, 32 },
        { 1000, 16 },
    };
    for (uint8_t angle : { 0, 1, 4 })
        for (const Case& c : cases) {
            // A 6 x 21 surface at (1, 2) leaves columns 0 and 7 and rows 0, 1 and 23 uncovered,
            // where a stray write would show.
            TurnedDisplay t(8, 24, angle);
            ASSERT_EQ(BlitToFrame(s, &t.d.output, 1, 2, 0, 0, 0, 0, c.mode, c.alpha, angle), 1);
            // The low byte counts and is then capped at 32: 0x110 becomes 0x10 = 16, and 255
            // becomes 32.
            const uint32_t a = std::min<uint32_t>(c.alpha & 0xFF, 32);
            for (int32_t y = 0; y < 24; ++y)
                for (int32_t x = 0; x < 8; ++x) {
                    const Pixel dst = BackgroundAt(x, y);
                    // Stays the background outside the surface, for key-coloured source pixels
                    // under BlitColourKey, and for a mode that is none of the three tested below.
                    Pixel expected = dst;
                    const bool covered = x >= 1 && x < 7 && y >= 2 && y < 23;
                    if (covered) {
                        const Pixel src = s.At(x - 1, y - 2);
                        // A copy ignores the opacity: the case with alpha 5 expects the source
                        // unblended.
                        if (c.mode == BlitCopy)
                            expected = src;
                        else if (c.mode == BlitBlend)
                            expected = Blend(dst, src, a);
                        else if (c.mode == BlitColourKey && src != key)
                            expected = a == 32 ? src : Blend(dst, src, a);
                    }
                    ASSERT_EQ(t.At(x, y), expected) << "angle " << int(angle) << " mode " << c.mode << " alpha "
                                                    << c.alpha << " at " << x << "," << y;
                }
        }
}

// Once the surface has its own alpha, the expected value no longer depends on the mode. Under
// BlitColourKey no colour is left out, and 12345 blends like the rest.
TEST(BlitToFrame, PerPixelAlphaOverridesTheModeAtEveryAngle)
{
    const uint8_t opacities[] = { 0, 1, 16, 31, 32, 7 };
    Surface s = MakeSurface(6, 18, [](int32_t x, int32_t y) { return static_cast<Pixel>(0xF800 + x * 0x0123 + y); });
    ASSERT_EQ(s.EnableAlpha(), 1);
    // The six opacities each occur once in a row, and the pattern shifts by one from row to row,
    // so columns see them all too.
    for (int32_t y = 0; y < 18; ++y)
        for (int32_t x = 0; x < 6; ++x)
            s.AlphaRow(y)[x] = opacities[(x + y) % 6];
    for (uint8_t angle : { 0, 1, 4 })
        for (uint32_t mode : { uint32_t(BlitCopy), uint32_t(BlitColourKey), uint32_t(12345) })
            for (uint32_t alpha : { 32u, 16u, 31u, 0u }) {
                TurnedDisplay t(6, 18, angle);
                ASSERT_EQ(BlitToFrame(s, &t.d.output, 0, 0, 0, 0, 0, 0, mode, alpha, angle), 1);
                for (int32_t y = 0; y < 18; ++y)
                    for (int32_t x = 0; x < 6; ++x) {
                        // 32 is full opacity, so the shift divides the product by 32. Opacity 16
                        // with alpha 16 gives 8; opacity 1 with alpha 31 gives 31 >> 5 = 0, and
                        // the pixel is left alone.
                        const uint32_t a = (s.AlphaRow(y)[x] * alpha) >> 5;
                        const Pixel expected = a == 0 ? BackgroundAt(x, y) : Blend(BackgroundAt(x, y), s.At(x, y), a);
                        ASSERT_EQ(t.At(x, y), expected) << "angle " << int(angle) << " mode " << mode << " alpha "
                                                        << alpha << " at " << x << "," << y;
                    }
            }
}

TEST(BlitToFrame, KeyIsTheTopLeftPixelOfTheDrawnRectangle)
{
    // A text-like surface: background 0x0000 with a glyph; the first pixel is background.
    const Surface text
        = MakeSurface(4, 3, [](int32_t x, int32_t y) { return x == 1 || y == 1 ? Pixel(0xFFFF) : Pixel(0); });
    OpenDisplay d(4, 3);
    d.Fill(Background);
    BlitToFrame(text, &d.output, 0, 0, 0, 0, 0, 0, BlitColourKey, 32, 0);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 4; ++x)
            EXPECT_EQ(d.At(x, y), (x == 1 || y == 1) ? 0xFFFF : Background);

    // Rows cut off at the top move the key down with them; columns cut off
    // at the left do not move it.
    const Pixel A = 0x1111, B = 0x2222, C = 0x3333;
    // A and B both occur in the part that stays visible after either cut, so taking the wrong one
    // as the key gives a different picture.
    const Pixel grid[3][3] = { { A, B, C }, { B, A, C }, { C, B, A } };
    const Surface s = MakeSurface(3, 3, [&](int32_t x, int32_t y) { return grid[y][x]; });
    OpenDisplay top(3, 3);
    top.Fill(Background);
    BlitToFrame(s, &top.output, 0, -1, 0, 0, 0, 0, BlitColourKey, 32, 0); // key = s(0, 1) = B, not s(0, 0)
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 3; ++x) {
            // Source row 0 is above the screen, so screen row y shows source row y + 1. Screen row
            // 2 receives nothing and is left out of the loop.
            const Pixel src = s.At(x, y + 1);
            EXPECT_EQ(top.At(x, y), src == B ? Background : src) << x << "," << y;
        }

    OpenDisplay left(3, 3);
    left.Fill(Background);
    BlitToFrame(s, &left.output, -1, 0, 0, 0, 0, 0, BlitColourKey, 32, 0); // key = s(0, 0) = A, not s(1, 0)
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 2; ++x) {
            // The key pixel itself is cut off and still applies: source row 1 is B, A, C, of which
            // the screen shows background and C.
            const Pixel src = s.At(x + 1, y);
            EXPECT_EQ(left.At(x, y), src == A ? Background : src) << x << "," << y;
        }
}

TEST(BlitToFrameDoubled, DrawsBlocksInHalfTheScreenAtEveryAngle)
{
    const Surface s = MakeSurface(3, 2, Numbered);
    struct Placement {
        // Counted in blocks: { 1, 1 } starts at screen pixel (2, 2). The 9 x 7 screen holds 4 x 3
        // blocks, so { 3, 0 } shows one column of them; the turned 7 x 9 screen holds 3 x 4 and
        // shows none.
        int32_t dstX, dstY;
    } placements[] = { { 0, 0 }, { 1, 1 }, { -1, 0 }, { 2, 1 }, { 3, 0 } };
    for (uint8_t angle : { 0, 1, 2, 4 })
        for (const Placement& p : placements) {
            OpenDisplay d(9, 7, angle); // odd sizes: the last row and column are out of the half space
            d.Fill(Background);
            Screen screen(TurnsAxes(angle) ? 7 : 9, TurnsAxes(angle) ? 9 : 7);
            screen.CopyBlit(s, p.dstX, p.dstY, 0, 0, 0, 0, 2);
            ASSERT_EQ(BlitToFrameDoubled(s, &d.output, p.dstX, p.dstY, 0, 0, 0, 0, BlitCopy, 32, angle), 1);
            ExpectFrameShows(d, screen, angle, "doubled");
        }
}

TEST(BlitToFrameDoubled, BlendsWithTheTopLeftPixelOfEachBlock)
{
    Surface s = MakeSurface(3, 1, [](int32_t x, int32_t) { return static_cast<Pixel>(0x001F + x * 0x7800); });
    // The pass without alpha has to come first, since the second one changes the surface that both
    // use.
    for (bool withAlpha : { false, true }) {
        if (withAlpha) {
            ASSERT_EQ(s.EnableAlpha(), 1);
            s.AlphaRow(0)[0] = 32;
            s.AlphaRow(0)[1] = 16;
            s.AlphaRow(0)[2] = 1; // (1 * 16) >> 5 = 0: the block is left alone
        }
        OpenDisplay d(6, 2);
        for (int32_t y = 0; y < 2; ++y)
            for (int32_t x = 0; x < 6; ++x)
                d.At(x, y) = BackgroundAt(x, y);
        BlitToFrameDoubled(s, &d.output, 0, 0, 0, 0, 0, 0, BlitBlend, 16, 0);
        for (int32_t block = 0; block < 3; ++block) {
            const uint32_t a = withAlpha ? (s.AlphaRow(0)[block] * 16u) >> 5 : 16u;
            for (int32_t y = 0; y < 2; ++y)
                for (int32_t x = 2 * block; x < 2 * block + 2; ++x) {
                    // The four pixels of a block get one colour, blended from the background at
                    // its top left pixel, (2 * block, 0). With opacity 0 they keep their own
                    // backgrounds instead.
                    const Pixel expected
                        = a == 0 ? BackgroundAt(x, y) : Blend(BackgroundAt(2 * block, 0), s.At(block, 0), a);
                    EXPECT_EQ(d.At(x, y), expected) << "alpha " << withAlpha << " at " << x << "," << y;
                }
        }
    }
}

struct FillCase {
    int32_t x0, y0, x1, y1;
    int32_t left, top, right, bottom; // the expected rectangle, exclusive; empty when left == right
};

TEST(FillFrameRect, ClipsAndOrdersCorners)
{
    // A rectangle with one corner outside is clipped, so { -2, -2, 3, 3 } covers 0 to 2 on both
    // axes. With both corners outside nothing is drawn, although { -10, -10, 500, 700 } spans the
    // whole frame.
    const FillCase cases[] = {
        { 1, 1, 3, 4, 1, 1, 3, 4 },
        { 3, 4, 1, 1, 1, 1, 3, 4 },
        { -10, -10, 500, 700, 0, 0, 0, 0 }, // neither corner inside: nothing
        { -2, -2, 3, 3, 0, 0, 3, 3 },
        { 8, 6, 5, 4, 5, 4, 8, 6 }, // the far edge counts as inside
        { 9, 2, 12, 3, 0, 0, 0, 0 },
        { 2, 2, 2, 5, 0, 0, 0, 0 }, // no width
        { 0, 0, 8, 6, 0, 0, 8, 6 },
    };
    ColourObject colour;
    MakeColour(colour, 0, 0xF81F, 0);
    EXPECT_EQ(colour.kind, ColourKindFill);
    for (uint32_t alpha : { 32u, 12u, 0u })
        for (const FillCase& c : cases) {
            OpenDisplay d(8, 6);
            for (int32_t y = 0; y < 6; ++y)
                for (int32_t x = 0; x < 8; ++x)
                    d.At(x, y) = BackgroundAt(x, y);
            // The fill uses the colour object selected on the display, so this must come first.
            // The display keeps the pointer, which is why colour is declared outside the loops and
            // outlives d.
            d.output.SelectColour(&colour);
            ASSERT_EQ(FillFrameRect(&d.output, c.x0, c.y0, c.x1, c.y1, alpha), 1);
            for (int32_t y = 0; y < 6; ++y)
                for (int32_t x = 0; x < 8; ++x) {
                    const bool inside = x >= c.left && x < c.right && y >= c.top && y < c.bottom;
                    const Pixel expected = inside ? Blend(BackgroundAt(x, y), 0xF81F, alpha) : BackgroundAt(x, y);
                    ASSERT_EQ(d.At(x, y), expected) << "case " << c.x0 << "," << c.y0 << "-" << c.x1 << "," << c.y1
                                                    << " alpha " << alpha << " at " << x << "," << y;
                }
        }
}

TEST(FillScreenRect, FillsTheScreenRectangleAtEveryAngle)
{
    ColourObject colour;
    MakeColour(colour, 0, 0x001F, 0);
    for (uint8_t angle : { 0, 1, 2, 4 }) {
        OpenDisplay d(6, 4, angle);
        d.Fill(Background);
        d.output.SelectColour(&colour);
        const int32_t sw = TurnsAxes(angle) ? 4 : 6, sh = TurnsAxes(angle) ? 6 : 4;
        // The corners are exclusive at the right and bottom: screen columns 1 and 2, rows 2 and 3.
        // At angle 1 these are frame columns 2 and 3, rows 1 and 2.
        ASSERT_EQ(FillScreenRect(&d.output, 1, 2, 3, 4, 32, angle), 1);
        for (int32_t sy = 0; sy < sh; ++sy)
            for (int32_t sx = 0; sx < sw; ++sx) {
                Point p = FramePixelOf(angle, sx, sy, 6, 4);
                const bool inside = sx >= 1 && sx < 3 && sy >= 2 && sy < 4;
                EXPECT_EQ(d.At(p.x, p.y), inside ? 0x001F : Background)
                    << "angle " << int(angle) << " screen " << sx << "," << sy;
            }
    }
}

TEST(FrameOperations, RefuseWithoutDisplayColourOrWhileSuspended)
{
    const Surface s = MakeSurface(2, 2, Numbered);
    Surface empty;
    ColourObject colour;
    MakeColour(colour, 0, 0xFFFF, 0);

    EXPECT_EQ(BlitToFrame(s, nullptr, 0, 0, 0, 0, 0, 0, BlitCopy, 32, 0), 0);
    EXPECT_EQ(ClearFrame(nullptr, 0), 0);
    EXPECT_EQ(FillFrameRect(nullptr, 0, 0, 1, 1, 32), 0);
    EXPECT_EQ(FadeOut(nullptr, 1), 0);

    OpenDisplay d(4, 4);
    d.Fill(Background);
    EXPECT_EQ(BlitToFrame(empty, &d.output, 0, 0, 0, 0, 0, 0, BlitCopy, 32, 0), 0);
    EXPECT_EQ(FillFrameRect(&d.output, 0, 0, 1, 1, 32), 0); // no fill colour selected

    // Selected before suspending, so that the fill below is refused for the suspension and not for
    // a missing colour.
    d.output.SelectColour(&colour);
    d.output.Suspend();
    EXPECT_EQ(BlitToFrame(s, &d.output, 0, 0, 0, 0, 0, 0, BlitCopy, 32, 0), 0);
    EXPECT_EQ(d.output.ErrorCode(), DisplayErrorSuspended);
    // Cleared so that the code checked further down comes from the three calls in between and not
    // from this blit.
    d.output.SetErrorCode(0);
    EXPECT_EQ(BlitToFrameDoubled(s, &d.output, 0, 0, 0, 0, 0, 0, BlitCopy, 32, 0), 0);
    EXPECT_EQ(FillFrameRect(&d.output, 0, 0, 4, 4, 32), 0);
    EXPECT_EQ(ClearFrame(&d.output, 0), 0);
    EXPECT_EQ(d.output.ErrorCode(), DisplayErrorSuspended);
    for (int32_t i = 0; i < 16; ++i)
        ASSERT_EQ(d.output.BackBuffer()[i], Background);

    d.output.Resume();
    // The value is a single byte that fills both bytes of a pixel.
    EXPECT_EQ(ClearFrame(&d.output, 0xA5), 1);
    for (int32_t i = 0; i < 16; ++i)
        ASSERT_EQ(d.output.BackBuffer()[i], 0xA5A5);
}

// Scales each channel by b / 32, rounding down, so 32 leaves a pixel as it is. For 0xFFFF and b =
// 31, red and blue 31 become 961 >> 5 = 30 and green 63 becomes 61: 0xF7BE.
Pixel ScaleChannels(Pixel p, int b)
{
    const int r = ((p >> 11) * b) >> 5, g = (((p >> 5) & 0x3F) * b) >> 5, bl = ((p & 0x1F) * b) >> 5;
    return static_cast<Pixel>(r << 11 | g << 5 | bl);
}

// Each step of a fade presents its frame, unless the step left the picture
// as it was: fading out scales the frame again and again, so with small steps
// it is black after 14 of the 22.
TEST(Fades, RunTheirStepsAndPresentEachChange)
{
    // Step 3 runs b = 31, 28 and so on to 10, eight scalings that each change the picture; step 30
    // runs b = 31 alone. Steps 0 and -4 count as 1.
    struct Case {
        int32_t step;
        int presents;
    } outCases[] = { { 3, 8 }, { 1, 14 }, { 0, 14 }, { -4, 14 }, { 30, 1 } };
    for (const Case& c : outCases) {
        OpenDisplay d(5, 3);
        for (int32_t i = 0; i < 15; ++i)
            d.output.BackBuffer()[i] = static_cast<Pixel>(0xFFFF - i * 0x0841);
        std::vector<Pixel> expected(d.output.BackBuffer(), d.output.BackBuffer() + 15);
        const int32_t step = std::max(c.step, 1);
        int changes = 0;
        // Each turn scales the result of the one before, so the rounding losses add up: red 31
        // goes to 30, 28 and 25 in the first three turns of step 1.
        for (int b = 31; b > 9; b -= step) {
            const std::vector<Pixel> before = expected;
            for (Pixel& p : expected)
                p = ScaleChannels(p, b);
            changes += expected != before;
        }
        // Checks the table against this model first, so that a wrong count in the table is not
        // blamed on FadeOut.
        ASSERT_EQ(changes, c.presents) << "step " << c.step;
        ASSERT_EQ(FadeOut(&d.output, c.step), 1);
        EXPECT_EQ(d.frame->ShownCount(), c.presents) << "step " << c.step;
        for (int32_t i = 0; i < 15; ++i) {
            // The fade darkens the back buffer itself, so the buffer and the shown frame must end
            // up alike.
            ASSERT_EQ(d.output.BackBuffer()[i], expected[static_cast<size_t>(i)]) << "step " << c.step;
            ASSERT_EQ(d.frame->RawPixel(i % 5, i / 5), expected[static_cast<size_t>(i)]);
        }
    }

    // The levels start at 8 and may not pass 32: step 6 gives 8, 14, 20, 26, 32, and step 30 shows
    // level 8 alone because 38 is too high.
    const Case inCases[] = { { 3, 9 }, { 6, 5 }, { 0, 25 }, { 30, 1 } };
    for (const Case& c : inCases) {
        OpenDisplay d(5, 3);
        for (int32_t i = 0; i < 15; ++i)
            d.output.BackBuffer()[i] = static_cast<Pixel>(0xFFFF - i * 0x0841);
        std::vector<Pixel> original(d.output.BackBuffer(), d.output.BackBuffer() + 15);
        ASSERT_EQ(FadeIn(&d.output, c.step), 1);
        EXPECT_EQ(d.frame->ShownCount(), c.presents) << "step " << c.step;
        // The last level reached. The result is the original scaled once by it, not scaled again
        // and again as in FadeOut: 32 restores the picture, while step 30 leaves it at 8 / 32.
        int last = 8;
        while (last + std::max(c.step, 1) <= 32)
            last += std::max(c.step, 1);
        for (int32_t i = 0; i < 15; ++i)
            ASSERT_EQ(d.frame->RawPixel(i % 5, i / 5), ScaleChannels(original[static_cast<size_t>(i)], last))
                << "step " << c.step;
    }
}

TEST(Fades, PresentNothingWhileSuspended)
{
    OpenDisplay d(4, 4);
    d.Fill(0xFFFF);
    d.output.Suspend();
    // Both fades return 1 although nothing is presented, so the suspension shows in the error code
    // and not in the result.
    EXPECT_EQ(FadeOut(&d.output, 3), 1);
    EXPECT_EQ(FadeIn(&d.output, 3), 1);
    EXPECT_EQ(d.frame->ShownCount(), 0);
    EXPECT_EQ(d.output.ErrorCode(), DisplayErrorSuspended);
    EXPECT_EQ(d.frame->RawPixel(0, 0), 0);
}

} // namespace
} // namespace tolvo
