// Pixels, blending and the surface's buffers.

#include <gtest/gtest.h>

#include "graphics/Surface.h"

namespace tolvo {
namespace {

// Channel values in the widths of a 5-6-5 pixel: red and blue run from 0 to 31, green from 0 to
// 63.
struct Channels {
    int r, g, b;
};

// Nothing is masked here, so a value outside its range would spill into the neighbouring channel.
Pixel Join(Channels c) { return static_cast<Pixel>(c.r << 11 | c.g << 5 | c.b); }

// The blend rule channel by channel: d + ((s - d) * a >> 5), arithmetic shift.
int BlendChannel(int d, int s, int a) { return d + (((s - d) * a) >> 5); }

TEST(PackRgb, GivesTheDocumentedValues)
{
    // Packing drops the low three bits of red and blue and the low two of green. For 230 green and
    // 20 blue, 57 << 5 | 2 gives 0x0722. The last two rows sit on either side of the first step:
    // 7, 3, 7 vanishes, while 8, 4, 8 sets the lowest bit of each channel.
    struct Case {
        uint32_t r, g, b;
        Pixel expected;
    } cases[] = {
        { 255, 255, 255, 0xFFFF },
        { 230, 0, 0, 0xE000 },
        { 0, 230, 20, 0x0722 },
        { 0, 0, 0, 0x0000 },
        { 7, 3, 7, 0x0000 },
        { 8, 4, 8, 0x0821 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(PackRgb(c.r, c.g, c.b), c.expected) << c.r << "," << c.g << "," << c.b;
    // The bytes are in the order blue, green, red, and hold the same colour as the third case
    // above.
    const uint8_t bgr[3] = { 20, 230, 0 };
    EXPECT_EQ(PackBgr(bgr), 0x0722);
}

TEST(Blend, DocumentedValues)
{
    // Half of white over black: 31 * 16 >> 5 is 15 and 63 * 16 >> 5 is 31, so the pixel is 15 <<
    // 11 | 31 << 5 | 15.
    EXPECT_EQ(Blend(0x0000, 0xFFFF, 16), 0x7BEF);
    for (Pixel d : { Pixel(0x0000), Pixel(0x1234), Pixel(0xFFFF), Pixel(0x8410) })
        for (Pixel s : { Pixel(0x0000), Pixel(0xABCD), Pixel(0xFFFF), Pixel(0x07E0) }) {
            EXPECT_EQ(Blend(d, s, 0), d);
            EXPECT_EQ(Blend(d, s, 32), s);
        }
    // Above 32 counts as opaque rather than overshooting into other channels.
    EXPECT_EQ(Blend(0x1234, 0xABCD, 40), 0xABCD);
}

TEST(Blend, EqualsThePerChannelRuleForEveryOpacity)
{
    // Different values in each channel, so that a carry or borrow between
    // channels of the spread word shows.
    for (int dv = 0; dv < 64; ++dv)
        for (int sv = 0; sv < 64; ++sv) {
            // Blue falls while green rises, and the source's red runs against its green, so
            // neighbouring channels often blend in opposite directions.
            Channels d { dv >> 1, dv, (63 - dv) >> 1 };
            Channels s { (63 - sv) >> 1, sv, sv >> 1 };
            for (int a = 0; a <= 32; ++a) {
                // The arithmetic shift rounds downwards, also for negative differences: from 10 to
                // 3 at opacity 16, -112 >> 5 is -4, giving 6 and not 7.
                Channels e { BlendChannel(d.r, s.r, a), BlendChannel(d.g, s.g, a), BlendChannel(d.b, s.b, a) };
                ASSERT_EQ(Blend(Join(d), Join(s), static_cast<uint32_t>(a)), Join(e))
                    << "d=" << Join(d) << " s=" << Join(s) << " a=" << a;
            }
        }
}

TEST(Blend, EqualsThePerChannelRuleForArbitraryPixels)
{
    // A fixed seed and unsigned arithmetic that wraps at 32 bits repeat the same pixels on every
    // run, so a failure can be reproduced. The pixels are taken from the upper 16 bits, as the low
    // bits of such a generator have short periods.
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (int i = 0; i < 20000; ++i) {
        const Pixel d = static_cast<Pixel>(next() >> 16), s = static_cast<Pixel>(next() >> 16);
        for (int a = 0; a <= 32; ++a) {
            // For opacities 0 to 32 each blended channel lies between its two inputs, so the parts
            // can be joined without masking.
            const Pixel e = static_cast<Pixel>(BlendChannel(d >> 11, s >> 11, a) << 11
                | BlendChannel((d >> 5) & 0x3F, (s >> 5) & 0x3F, a) << 5 | BlendChannel(d & 0x1F, s & 0x1F, a));
            ASSERT_EQ(Blend(d, s, static_cast<uint32_t>(a)), e) << "d=" << d << " s=" << s << " a=" << a;
        }
    }
}

TEST(Surface, NewSurfaceIsEmpty)
{
    Surface s;
    EXPECT_TRUE(s.Empty());
    EXPECT_EQ(s.Width(), 0);
    EXPECT_EQ(s.Height(), 0);
    EXPECT_FALSE(s.HasAlpha());
    EXPECT_EQ(s.Pixels(), nullptr);
    EXPECT_EQ(s.PixelCapacity(), 0u);
}

TEST(Surface, BuffersOnlyGrow)
{
    Surface s;
    ASSERT_EQ(s.Resize(10, 10), 1);
    ASSERT_EQ(s.EnableAlpha(), 1);
    // The addresses are kept to show later that the buffers were reused and not replaced.
    // Capacities count bytes: 100 pixels take 200 bytes of colour and 100 of opacity.
    const Pixel* pixels = s.Pixels();
    const uint8_t* alpha = s.Alpha();
    EXPECT_EQ(s.PixelCapacity(), 200u);
    EXPECT_EQ(s.AlphaCapacity(), 100u);
    EXPECT_TRUE(s.HasAlpha());

    // Smaller and equal sizes reuse the buffers; a resize drops has-alpha.
    ASSERT_EQ(s.Resize(5, 20), 1);
    EXPECT_EQ(s.Pixels(), pixels);
    EXPECT_FALSE(s.HasAlpha());
    ASSERT_EQ(s.EnableAlpha(), 1);
    EXPECT_EQ(s.Alpha(), alpha);
    EXPECT_EQ(s.PixelCapacity(), 200u);

    // 110 pixels need 220 bytes, more than the 200 held, so the pixel buffer has to grow. The old
    // address in pixels must not be used after this.
    ASSERT_EQ(s.Resize(11, 10), 1);
    EXPECT_EQ(s.PixelCapacity(), 220u);
    EXPECT_EQ(s.Width(), 11);
    EXPECT_EQ(s.Height(), 10);

    // Reset with false empties the surface but keeps its memory, while ResetSurface with true
    // gives both buffers back.
    s.Reset(false);
    EXPECT_TRUE(s.Empty());
    EXPECT_EQ(s.PixelCapacity(), 220u);
    EXPECT_EQ(ResetSurface(s, true), 1);
    EXPECT_EQ(s.Pixels(), nullptr);
    EXPECT_EQ(s.Alpha(), nullptr);
    EXPECT_EQ(s.PixelCapacity(), 0u);
    EXPECT_EQ(s.AlphaCapacity(), 0u);
}

// The moved-from state is what this case checks.
// NOLINTBEGIN(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
TEST(Surface, MovingLeavesTheSourceEmpty)
{
    Surface a;
    ASSERT_EQ(a.Resize(3, 2), 1);
    ASSERT_EQ(a.EnableAlpha(), 1);
    a.Fill(0x1234);
    Surface b(std::move(a));
    EXPECT_TRUE(a.Empty());
    EXPECT_EQ(a.Pixels(), nullptr);
    EXPECT_EQ(a.PixelCapacity(), 0u);
    EXPECT_FALSE(a.HasAlpha());
    EXPECT_EQ(b.Width(), 3);
    EXPECT_TRUE(b.HasAlpha());
    EXPECT_EQ(b.At(2, 1), 0x1234);
    // The target here is itself a moved-from surface, so this also shows that one can be assigned
    // to again.
    a = std::move(b);
    EXPECT_EQ(a.At(2, 1), 0x1234);
    EXPECT_EQ(b.Width(), 0);
    EXPECT_EQ(b.Resize(1, 1), 1); // a moved-from surface can be filled again
}
// NOLINTEND(bugprone-use-after-move,clang-analyzer-cplusplus.Move)

TEST(Surface, RefusedSizesLeaveItEmpty)
{
    struct Case {
        int32_t width, height;
    } cases[] = {
        { -1, 10 },
        { 10, -1 },
        { INT32_MAX, INT32_MAX }, // the product overflows 32 bits and exceeds the limit
        { 65536, 65536 }, // 4 Gpixels: over the limit
        { static_cast<int32_t>(MaxSurfacePixels), 2 },
    };
    for (const Case& c : cases) {
        // Each case starts from a filled surface with alpha, so the checks show that a refusal
        // clears the old size and has-alpha. With 65536 x 65536 the product is 2^32, which would
        // wrap to 0 in 32 bits and look like an empty size.
        Surface s;
        ASSERT_EQ(s.Resize(4, 4), 1);
        ASSERT_EQ(s.EnableAlpha(), 1);
        EXPECT_EQ(s.Resize(c.width, c.height), 0) << c.width << "x" << c.height;
        EXPECT_TRUE(s.Empty());
        EXPECT_EQ(s.Width(), 0);
        EXPECT_EQ(s.Height(), 0);
        EXPECT_FALSE(s.HasAlpha());
    }
    Surface limit;
    // The division rounds down, so this size is at the limit or less than 1024 pixels below it,
    // and must be accepted.
    EXPECT_EQ(limit.Resize(static_cast<int32_t>(MaxSurfacePixels / 1024), 1024), 1);
}

TEST(Surface, ZeroSizeIsEmptyAndSucceeds)
{
    Surface s;
    EXPECT_EQ(s.Resize(0, 7), 1);
    EXPECT_TRUE(s.Empty());
    EXPECT_EQ(s.EnableAlpha(), 1);
    s.Fill(0x1234); // nothing to fill, must not touch a missing buffer
}

} // namespace
} // namespace tolvo
