// Operations between surfaces: blits, copies, scaling, warps and reflections.

#include <gtest/gtest.h>

#include <vector>

#include "display_test_fixture.h"
#include "graphics/Surface.h"

namespace tolvo {
namespace {

using test::MakeSurface;
using test::Numbered;
using test::OpenDisplay;

// Expected pixels and opacities of a result, with "unset" for what is not written.
struct Picture {
    int32_t width, height;
    std::vector<Pixel> pixels;
    std::vector<int> alpha;
    // The product w * h is formed in 32 bits before the cast, so this is meant for small test
    // pictures with sizes that are not negative.
    Picture(int32_t w, int32_t h, Pixel fill, int fillAlpha)
        : width(w)
        , height(h)
        , pixels(static_cast<size_t>(w * h), fill)
        , alpha(static_cast<size_t>(w * h), fillAlpha)
    {
    }
    bool Contains(int64_t x, int64_t y) const { return x >= 0 && y >= 0 && x < width && y < height; }
    void Set(int64_t x, int64_t y, Pixel p, int a)
    {
        // Writes outside the picture are dropped, which does the clipping for ExpectedWarp.
        if (!Contains(x, y))
            return;
        pixels[static_cast<size_t>(y * width + x)] = p;
        alpha[static_cast<size_t>(y * width + x)] = a;
    }
    // Unlike Set, this does not check its position; callers test Contains first or loop within the
    // size.
    Pixel PixelAt(int64_t x, int64_t y) const { return pixels[static_cast<size_t>(y * width + x)]; }
};

// Compares size, has-alpha and then every pixel. A failed ASSERT leaves only this helper and not
// the calling test, so the text in what has to tell which case failed. Without alpha the opacities
// in p are ignored and every colour counts.
void ExpectSurfaceIs(const Surface& s, const Picture& p, bool withAlpha, const char* what)
{
    ASSERT_EQ(s.Width(), p.width) << what;
    ASSERT_EQ(s.Height(), p.height) << what;
    ASSERT_EQ(s.HasAlpha(), withAlpha) << what;
    for (int32_t y = 0; y < p.height; ++y)
        for (int32_t x = 0; x < p.width; ++x) {
            const size_t i = static_cast<size_t>(y * p.width + x);
            if (withAlpha) {
                ASSERT_EQ(s.AlphaRow(y)[x], p.alpha[i]) << what << " alpha at " << x << "," << y;
                if (p.alpha[i] == 0)
                    continue; // a transparent pixel's colour is not part of the picture
            }
            ASSERT_EQ(s.At(x, y), p.pixels[i]) << what << " at " << x << "," << y;
        }
}

TEST(BlitSurface, ClipsToTheDestinationAndNeedsTheDisplay)
{
    OpenDisplay d(4, 4);
    const Surface src = MakeSurface(3, 3, Numbered);
    Surface dst = MakeSurface(4, 3, [](int32_t, int32_t) { return Pixel(0x0841); });
    ASSERT_EQ(dst.EnableAlpha(), 1);
    std::fill_n(dst.Alpha(), 12, uint8_t { 9 });

    // Without a display the call returns 0 and must leave the destination as it was.
    EXPECT_EQ(BlitSurface(dst, src, nullptr, 0, 0, 0, 0, 0, 0, BlitCopy, 32), 0);
    EXPECT_EQ(dst.At(0, 0), 0x0841);

    // At (2, -1) the first source row and the last source column fall outside. What remains covers
    // columns 2 and 3 of rows 0 and 1, so dst (2, 0) shows source (0, 1).
    ASSERT_EQ(BlitSurface(dst, src, &d.output, 2, -1, 0, 0, 0, 0, BlitCopy, 32), 1);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 4; ++x) {
            const bool covered = x >= 2 && y <= 1;
            EXPECT_EQ(dst.At(x, y), covered ? Numbered(x - 2, y + 1) : Pixel(0x0841)) << x << "," << y;
            EXPECT_EQ(dst.AlphaRow(y)[x], 9); // the destination's own opacity is left alone
        }

    // A source with alpha blends per pixel, as into the frame.
    Surface glass = MakeSurface(1, 1, [](int32_t, int32_t) { return Pixel(0xFFFF); });
    ASSERT_EQ(glass.EnableAlpha(), 1);
    glass.Alpha()[0] = 16;
    // (0, 2) was not covered by the blit before, so the background is still 0x0841.
    ASSERT_EQ(BlitSurface(dst, glass, &d.output, 0, 2, 0, 0, 0, 0, BlitCopy, 32), 1);
    EXPECT_EQ(dst.At(0, 2), Blend(0x0841, 0xFFFF, 16));
}

TEST(CopySurface, WholeCopyAndRegions)
{
    Surface src = MakeSurface(5, 4, Numbered);
    ASSERT_EQ(src.EnableAlpha(), 1);
    // x * 4 + y is different for each of the 20 pixels and stays within 0 to 19, so an opacity
    // copied from the wrong place is noticed.
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 5; ++x)
            src.AlphaRow(y)[x] = static_cast<uint8_t>(x * 4 + y);

    Surface whole;
    // A size of 0 by 0 stands for the whole source.
    ASSERT_EQ(CopySurface(whole, src, 0, 0, 0, 0), 1);
    Picture all(5, 4, 0, 0);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 5; ++x)
            all.Set(x, y, Numbered(x, y), x * 4 + y);
    all.alpha[0] = 0; // (0, 0) has opacity 0 in the source too
    ExpectSurfaceIs(whole, all, true, "whole");

    // A region; parts of it outside the source come out black and transparent.
    struct Case {
        int32_t width, height, srcX, srcY;
    } cases[] = { { 2, 3, 1, 1 }, { 3, 2, 4, 3 }, { 3, 3, -1, -2 }, { 2, 2, 9, 9 } };
    for (const Case& c : cases) {
        Surface part;
        ASSERT_EQ(CopySurface(part, src, c.width, c.height, c.srcX, c.srcY), 1);
        Picture expected(c.width, c.height, 0, 0);
        for (int32_t y = 0; y < c.height; ++y)
            for (int32_t x = 0; x < c.width; ++x) {
                const int32_t u = c.srcX + x, v = c.srcY + y;
                if (u >= 0 && v >= 0 && u < 5 && v < 4)
                    expected.Set(x, y, Numbered(u, v), u * 4 + v);
            }
        ASSERT_EQ(part.HasAlpha(), true);
        for (int32_t y = 0; y < c.height; ++y)
            for (int32_t x = 0; x < c.width; ++x) {
                // The colour is compared here even where the opacity is 0, which ExpectSurfaceIs
                // would skip, since pixels from outside the source must be black.
                EXPECT_EQ(part.At(x, y), expected.PixelAt(x, y)) << c.srcX << "," << c.srcY << " at " << x << "," << y;
                EXPECT_EQ(part.AlphaRow(y)[x], expected.alpha[static_cast<size_t>(y * c.width + x)]);
            }
    }

    // Without alpha in the source the copy has none, even when dst had it.
    const Surface plain = MakeSurface(3, 3, Numbered);
    // whole still has alpha from the first copy, so this shows that the flag is cleared.
    ASSERT_EQ(CopySurface(whole, plain, 2, 2, 1, 0), 1);
    EXPECT_FALSE(whole.HasAlpha());
    EXPECT_EQ(whole.At(1, 1), Numbered(2, 1));

    // Copying a region of a surface into itself.
    Surface self = MakeSurface(4, 4, Numbered);
    // Source and destination are the same object, so the resize for the result must not lose the
    // pixels still to be read.
    ASSERT_EQ(CopySurface(self, self, 2, 2, 1, 1), 1);
    EXPECT_EQ(self.Width(), 2);
    EXPECT_EQ(self.At(0, 0), Numbered(1, 1));
    EXPECT_EQ(self.At(1, 1), Numbered(2, 2));

    // A negative width is refused, and the destination loses its earlier picture.
    EXPECT_EQ(CopySurface(self, src, -1, 2, 0, 0), 0);
    EXPECT_TRUE(self.Empty());
}

TEST(ScaleSurface, NearestNeighbourInFixedPoint)
{
    Surface src = MakeSurface(5, 3, Numbered);
    ASSERT_EQ(src.EnableAlpha(), 1);
    // The opacities are twice the pixel's index, at most 28, so each source pixel can be told
    // apart.
    for (int32_t i = 0; i < 15; ++i)
        src.Alpha()[i] = static_cast<uint8_t>(i * 2);
    struct Case {
        int32_t width, height;
    } cases[] = { { 10, 6 }, { 2, 1 }, { 3, 7 }, { 0, 5 }, { 7, 0 }, { 5, 3 }, { 1, 1 } };
    for (const Case& c : cases) {
        Surface dst;
        ASSERT_EQ(ScaleSurface(dst, src, c.width, c.height), 1);
        // A width or height of 0 means the source's own, so { 0, 5 } gives 5 by 5.
        const int32_t w = c.width ? c.width : 5, h = c.height ? c.height : 3;
        // The steps are in 1/256 of a source pixel and rounded down. For width 3 the step is 1280
        // / 3 = 426, so columns 0, 1 and 2 read source columns 0, 1 and 3. Rounding down also
        // keeps the last column inside the source.
        const int64_t xs = 5 * 256 / w, ys = 3 * 256 / h;
        Picture expected(w, h, 0, 0);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const int32_t u = static_cast<int32_t>((x * xs) >> 8), v = static_cast<int32_t>((y * ys) >> 8);
                expected.Set(x, y, Numbered(u, v), (v * 5 + u) * 2);
            }
        ExpectSurfaceIs(dst, expected, true, "scale");
    }

    const Surface plain = MakeSurface(2, 2, Numbered);
    Surface dst;
    ASSERT_EQ(ScaleSurface(dst, plain, 4, 4), 1);
    EXPECT_FALSE(dst.HasAlpha());
    EXPECT_EQ(dst.At(3, 3), Numbered(1, 1));

    // An empty source gives an empty destination instead of dividing by zero.
    const Surface empty;
    EXPECT_EQ(ScaleSurface(dst, empty, 0, 0), 0);
    EXPECT_TRUE(dst.Empty());
    // The destination is filled again, so that its being empty afterwards is the work of the
    // refused call.
    dst = MakeSurface(2, 2, Numbered);
    EXPECT_EQ(ScaleSurface(dst, empty, 10, 10), 0);
    EXPECT_TRUE(dst.Empty());
}

// The warp by its formula, on a Picture; see WarpSurface.
struct Corners {
    // Corner 0 is top left, 1 top right, 2 bottom left and 3 bottom right.
    int32_t x0, y0, x1, y1, x2, y2, x3, y3;
};

// The fade starts at 22 and falls by 18 / r per row, cut to a whole number: for r = 4 it gives 22,
// 17, 13 and 8. r must not be 0, which holds because callers only ask for rows below r.
int RampOpacity(int k, int r) { return static_cast<int>(22 - k * 18.0 / r); }

// Builds the expected warp in a buffer one row taller than the result. With horizontal top and
// bottom edges it draws row by row, otherwise column by column, and then mirrors the lower part
// below the shape with falling opacity.
Picture ExpectedWarp(const Surface& src, const Corners& q, uint8_t fillByte, bool reflect)
{
    // The largest coordinates set the size, so what lies left of column 0 or above row 0 is cut
    // off and not shifted into view. With Y = 9 the reflection is 10 / 4 = 2 rows.
    const int X = std::max({ q.x0, q.x1, q.x2, q.x3 }), Y = std::max({ q.y0, q.y1, q.y2, q.y3 });
    const int r = reflect ? (Y + 1) / 4 : 0;
    const Pixel fill = static_cast<Pixel>(fillByte << 8 | fillByte);
    // Rows 0..Y + r exist in the buffer; the result shows rows below Y + r.
    Picture buffer(X, Y + r + 1, fill, 0);
    const int sw = src.Width(), sh = src.Height();
    if (q.y0 == q.y1 && q.y2 == q.y3) {
        // The edges move in steps of 1/256 pixel over Y + 1 rows, so a slanted edge need not reach
        // its lower corner. From 0 to 3 with Y = 8 the step is 85, and the last row begins at 8 *
        // 85 >> 8 = 2.
        auto left = [&](int i) { return q.x0 + ((i * ((q.x2 - q.x0) * 256 / (Y + 1))) >> 8); };
        auto right = [&](int i) { return q.x1 + ((i * ((q.x3 - q.x1) * 256 / (Y + 1))) >> 8); };
        for (int i = 0; i <= Y; ++i) {
            // Both ends belong to the row, hence the + 1. n is used as a divisor only inside the
            // loop, where it is at least 1.
            const int n = right(i) - left(i) + 1;
            for (int k = 0; k < n; ++k)
                buffer.Set(left(i) + k, i, src.At((k * (sw * 256 / n)) >> 8, (i * (sh * 256 / (Y + 1))) >> 8), 32);
        }
        // Only r - 1 rows are mirrored here: the last goes to row Y + r - 1, the last one the
        // result shows. Row Y + 1 + k takes its colours from row Y - k, along that row's own
        // slanted ends.
        for (int k = 0; k <= r - 2; ++k)
            for (int x = left(Y - k); x <= right(Y - k); ++x)
                if (buffer.Contains(x, 0))
                    buffer.Set(x, Y + 1 + k, buffer.PixelAt(x, Y - k), RampOpacity(k, r));
    } else {
        for (int i = 0; i < X; ++i) {
            // Top and bottom edges are followed separately from left to right, so each column has
            // its own height n and its own vertical step through the source.
            const int top = q.y0 + ((i * ((q.y1 - q.y0) * 256 / X)) >> 8);
            const int bottom = q.y2 + ((i * ((q.y3 - q.y2) * 256 / X)) >> 8);
            const int n = bottom - top + 1;
            if (n <= 0)
                continue; // nothing drawn, nothing mirrored
            for (int k = 0; k < n; ++k)
                buffer.Set(i, top + k, src.At((i * (sw * 256 / X)) >> 8, (k * (sh * 256 / n)) >> 8), 32);
            // Each column is mirrored around its own bottom and not around row Y. If it is shorter
            // than r, the rows above its top are mirrored too and bring in the fill colour. The
            // check on bottom - k keeps PixelAt from reading above row 0.
            for (int k = 0; reflect && k < r; ++k)
                if (buffer.Contains(i, bottom - k))
                    buffer.Set(i, bottom + 1 + k, buffer.PixelAt(i, bottom - k), RampOpacity(k, r));
        }
    }
    // The buffer's last row is left out. Without a reflection that is row Y, which is drawn but
    // never shown.
    Picture result(X, Y + r, fill, 0);
    for (int y = 0; y < Y + r; ++y)
        for (int x = 0; x < X; ++x)
            result.Set(x, y, buffer.PixelAt(x, y), buffer.alpha[static_cast<size_t>(y * X + x)]);
    return result;
}

TEST(WarpSurface, DrawsTheTrapezoidByItsFormula)
{
    const Surface src = MakeSurface(6, 5, Numbered);
    // The first five shapes have horizontal top and bottom edges and take the row path of
    // ExpectedWarp; the last four have vertical sides and take the column path. In the last one
    // the left side runs from 5 up to 3, so its first column has n = -1 and stays empty.
    struct Case {
        const char* what;
        Corners q;
    } cases[] = {
        { "rectangle", { 0, 0, 7, 0, 0, 9, 7, 9 } },
        { "narrowing to the bottom", { 0, 0, 11, 0, 3, 8, 8, 8 } },
        { "widening to the bottom", { 4, 0, 6, 0, 0, 12, 10, 12 } },
        { "left end before column 0", { -3, 0, 5, 0, -6, 6, 8, 6 } },
        { "right end past the width", { 0, 0, 9, 0, 0, 4, 12, 4 } },
        { "turning: right edge shorter", { 0, 0, 9, 2, 0, 11, 9, 8 } },
        { "turning: left edge shorter", { 0, 3, 12, 0, 0, 6, 12, 9 } },
        { "edges beyond the top", { 0, -4, 6, 0, 0, 10, 6, 7 } },
        { "bottom above the top in places", { 0, 5, 8, 0, 0, 3, 8, 9 } },
    };
    for (const Case& c : cases)
        for (bool reflect : { false, true }) {
            Surface dst;
            const Corners& q = c.q;
            ASSERT_EQ(WarpSurface(dst, src, q.x0, q.y0, q.x1, q.y1, q.x2, q.y2, q.x3, q.y3, 0x5A, reflect), 1)
                << c.what;
            const std::string what = std::string(c.what) + (reflect ? " reflected" : "");
            // The result has alpha only when a reflection was asked for. Then the fill around the
            // shape is transparent and its colour is not compared; without one, every fill pixel
            // must be 0x5A5A.
            ExpectSurfaceIs(dst, ExpectedWarp(src, q, 0x5A, reflect), reflect, what.c_str());
        }
}

TEST(WarpSurface, ReflectionRowsFade)
{
    // Y = 15 gives r = 4: three mirrored rows at opacities 22, 17, 13.
    const Surface src = MakeSurface(4, 4, Numbered);
    Surface dst;
    ASSERT_EQ(WarpSurface(dst, src, 0, 0, 4, 0, 0, 15, 4, 15, 0, true), 1);
    // Y + r = 15 + 4 rows, so the three mirrored rows are 16 to 18.
    ASSERT_EQ(dst.Height(), 19);
    const int expected[] = { 22, 17, 13 };
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(dst.AlphaRow(16 + k)[1], expected[k]);
        EXPECT_EQ(dst.At(1, 16 + k), dst.At(1, 15 - k));
    }
    EXPECT_EQ(dst.AlphaRow(18)[0], 13);
}

TEST(WarpSurface, RefusesShapesItCannotDraw)
{
    const Surface src = MakeSurface(4, 4, Numbered);
    // The first three have a largest x of 0, a largest x of -2 and a largest y of -1, which leaves
    // no area to draw. The last has slanted lines on all four sides, so neither the row nor the
    // column path fits it.
    struct Case {
        const char* what;
        Corners q;
    } cases[] = {
        { "collapsed to no width", { 0, 0, 0, 0, 0, 9, 0, 9 } },
        { "all left of column 0", { -8, 0, -2, 0, -8, 9, -2, 9 } },
        { "all above row 0", { 0, -9, 5, -9, 0, -1, 5, -1 } },
        { "neither edges horizontal nor vertical", { 0, 0, 5, 1, 1, 9, 5, 8 } },
    };
    for (const Case& c : cases) {
        // A filled destination shows that a refusal also clears the earlier picture.
        Surface dst = MakeSurface(3, 3, Numbered);
        const Corners& q = c.q;
        EXPECT_EQ(WarpSurface(dst, src, q.x0, q.y0, q.x1, q.y1, q.x2, q.y2, q.x3, q.y3, 0, true), 0) << c.what;
        EXPECT_TRUE(dst.Empty()) << c.what;
    }
    Surface dst;
    const Surface empty;
    EXPECT_EQ(WarpSurface(dst, empty, 0, 0, 5, 0, 0, 5, 5, 5, 0, false), 0);
    EXPECT_TRUE(dst.Empty());
    // Y = 0: a single row, drawn into the spare row beyond the empty result.
    EXPECT_EQ(WarpSurface(dst, src, 0, 0, 3, 0, 0, 0, 3, 0, 0, false), 1);
    EXPECT_EQ(dst.Width(), 3);
    EXPECT_EQ(dst.Height(), 0);
}

TEST(MakeReflection, MirrorsTheBottomRowsWithAFadingRamp)
{
    const Surface src = MakeSurface(3, 90, Numbered);
    Surface dst;
    // With 0 rows asked for, the default applies, which for this picture of 90 rows gives 30.
    ASSERT_EQ(MakeReflection(dst, src, 0), 1);
    ASSERT_EQ(dst.Width(), 3);
    ASSERT_EQ(dst.Height(), 30);
    ASSERT_TRUE(dst.HasAlpha());
    // The opacity is lowered step by step and not computed from k as in RampOpacity. Near whole
    // numbers, such as 19 at row 5, the rounding of repeated subtraction can change the truncated
    // value, so the two ways need not agree.
    double opacity = 22.0;
    for (int32_t k = 0; k < 30; ++k, opacity -= 18.0 / 30) {
        for (int32_t x = 0; x < 3; ++x) {
            ASSERT_EQ(dst.At(x, k), Numbered(x, 89 - k));
            ASSERT_EQ(dst.AlphaRow(k)[x], static_cast<int>(opacity)) << "row " << k;
        }
    }
    EXPECT_EQ(dst.AlphaRow(0)[0], 22);

    // More rows than the picture has: only its height is mirrored.
    const Surface small = MakeSurface(2, 4, Numbered);
    // Ten rows are asked for but only four exist, so the fade runs over four: the last row has 22
    // - 3 * 4.5 = 8.5, cut to 8, and mirrors the top row.
    ASSERT_EQ(MakeReflection(dst, small, 10), 1);
    ASSERT_EQ(dst.Height(), 4);
    EXPECT_EQ(dst.At(1, 3), Numbered(1, 0));
    EXPECT_EQ(dst.AlphaRow(3)[1], static_cast<int>(22.0 - 18.0 / 4 - 18.0 / 4 - 18.0 / 4));

    const Surface empty;
    EXPECT_EQ(MakeReflection(dst, empty, 5), 0);
    EXPECT_TRUE(dst.Empty());
    // dst is already empty from the call before, so it is filled again to show that a negative row
    // count clears it.
    dst = MakeSurface(2, 2, Numbered);
    EXPECT_EQ(MakeReflection(dst, small, -1), 0);
    EXPECT_TRUE(dst.Empty());
}

} // namespace
} // namespace tolvo
