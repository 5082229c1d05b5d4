// Loading PNG and JPEG files into surfaces: formats, the fit rule, DCT
// scaling, and outside input that must fail cleanly.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "graphics/Image.h"
#include "graphics/ImageDecode.h"
#include "image_fixture.h"
#include "platform/Paths.h"

namespace tolvo {
namespace {

using test::Rgba;

// Each 5-6-5 channel of a pixel as an 8-bit value's top bits.
struct Channels {
    int r, g, b;
};

// Shifts and masks each channel down to its own step count: red and blue run from 0 to 31, green
// from 0 to 63. For example 0xF800 gives { 31, 0, 0 }.
Channels ChannelsOf(Pixel p) { return { (p >> 11) & 0x1F, (p >> 5) & 0x3F, p & 0x1F }; }

// True when p is within `tolerance` steps of PackRgb(r, g, b) in every channel.
::testing::AssertionResult Near(Pixel p, uint32_t r, uint32_t g, uint32_t b, int tolerance = 1)
{
    // Both sides are compared after packing, so the tolerance counts 5-6-5 steps and not 8-bit
    // levels. Green has a sixth bit and steps half as large, so it is allowed twice as many: a
    // tolerance of 2 lets each channel drift by about 16 of 256 levels.
    const Channels got = ChannelsOf(p);
    const Channels want = ChannelsOf(PackRgb(r, g, b));
    if (std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance * 2
        && std::abs(got.b - want.b) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel 0x" << std::hex << p << " is not near 0x" << PackRgb(r, g, b);
}

// The one box value serves as both the width and the height limit, so fitted loads here are into a
// square.
int Load(Surface& s, const std::vector<uint8_t>& bytes, int32_t mode = LoadNaturalSize, int32_t box = 0)
{
    return LoadSurfaceFromMemory(s, bytes.data(), bytes.size(), mode, box, box);
}

struct FitCase {
    int32_t maxWidth, maxHeight, width, height;
    int32_t fittedWidth, fittedHeight;
};

TEST(ImageFit, TouchesTheBoxOnOneSide)
{
    // The side that reaches the box first sets the scale for both. 300x200 is limited by its
    // width: 200 * 240 / 300 = 160. 300x500 is limited by its height: 300 * 240 / 500 = 144. For
    // 1x16384 the width would be 240 / 16384, which rounds to 0, and FitSize still returns 1.
    const FitCase cases[] = {
        { 240, 240, 500, 500, 240, 240 }, { 240, 240, 300, 200, 240, 160 },
        { 240, 240, 100, 50, 240, 120 }, // small pictures are enlarged
        { 240, 240, 500, 300, 240, 144 }, { 240, 240, 300, 500, 144, 240 }, { 480, 480, 1500, 1500, 480, 480 },
        { 240, 240, 1000, 333, 240, 80 }, // MulDiv rounds 79.92 to 80
        { 240, 240, 1, 16384, 0, 240 }, // a zero width: the load fails (below)
    };
    for (const FitCase& c : cases) {
        // Starting from -1, a value no case expects, shows up a FitSize that returns 1 without
        // writing its results.
        int32_t w = -1;
        int32_t h = -1;
        EXPECT_EQ(FitSize(c.maxWidth, c.maxHeight, c.width, c.height, w, h), 1);
        EXPECT_EQ(w, c.fittedWidth) << c.width << "x" << c.height;
        EXPECT_EQ(h, c.fittedHeight) << c.width << "x" << c.height;
    }
    int32_t w = -1;
    int32_t h = -1;
    // A zero side in either the picture or the box is refused. The sizes begin at -1, so the zeros
    // checked afterwards must have been written by the failing calls.
    EXPECT_EQ(FitSize(240, 240, 0, 100, w, h), 0);
    EXPECT_EQ(FitSize(240, 240, 100, 0, w, h), 0);
    EXPECT_EQ(FitSize(0, 240, 100, 100, w, h), 0);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
}

TEST(ImagePng, AlphaBecomesOpacityShiftedByThree)
{
    // Opacity is alpha >> 3: 255 gives 31, 128 gives 16, and 7 gives 0. The last pixel thus
    // becomes fully transparent, yet its colour must still be kept as PackRgb(10, 20, 30), neither
    // cleared nor multiplied by alpha.
    const Rgba pixels[4] = { { 255, 0, 0, 255 }, { 0, 255, 0, 0 }, { 0, 0, 255, 128 }, { 10, 20, 30, 7 } };
    const auto png = test::EncodePng(4, 1, true, [&](int x, int) { return pixels[x]; });
    Surface s;
    ASSERT_EQ(Load(s, png), 1);
    ASSERT_EQ(s.Width(), 4);
    ASSERT_EQ(s.Height(), 1);
    ASSERT_TRUE(s.HasAlpha());
    EXPECT_EQ(s.AlphaRow(0)[0], 31); // opaque pixels carry 31, not 32
    EXPECT_EQ(s.AlphaRow(0)[1], 0);
    EXPECT_EQ(s.AlphaRow(0)[2], 16);
    EXPECT_EQ(s.AlphaRow(0)[3], 0);
    EXPECT_EQ(s.At(0, 0), 0xF800);
    EXPECT_EQ(s.At(2, 0), 0x001F);
    EXPECT_EQ(s.At(3, 0), PackRgb(10, 20, 30));
}

TEST(ImagePng, OpaquePngHasNoAlphaAndRowsTopDown)
{
    // Red follows x (0, 100, 200) and green follows y (0, 200), so all six pixels differ and a
    // flipped row order or swapped axes cannot pass.
    const auto png = test::EncodePng(3, 2, false, [](int x, int y) {
        return Rgba { static_cast<uint8_t>(x * 100), static_cast<uint8_t>(y * 200), 77, 255 };
    });
    Surface s;
    ASSERT_EQ(Load(s, png), 1);
    EXPECT_FALSE(s.HasAlpha());
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(s.At(x, y), PackRgb(x * 100, y * 200, 77)) << x << "," << y;
}

TEST(ImagePng, SixteenBitSamplesAreTakenAsEncoded)
{
    // Both bytes of each sample are equal, so dropping the low byte and scaling 65535 down to 255
    // agree: 0x8080 becomes 0x80 either way. A gamma conversion would move these middle values and
    // fail the check, which reads the last pixel of the last row.
    const auto png = test::Encode16BitPng(5, 3, 0x8080, 0x4040, 0xC0C0);
    ASSERT_FALSE(png.empty());
    Surface s;
    ASSERT_EQ(Load(s, png), 1);
    EXPECT_FALSE(s.HasAlpha());
    EXPECT_EQ(s.At(4, 2), PackRgb(0x80, 0x40, 0xC0));
}

TEST(ImagePng, PalettedWithTransparencyHasAlpha)
{
    // The transparency sits in the palette entries and not in the pixels, so the loader has to
    // expand the indices to find it. The three indices reach an opaque, a fully transparent and a
    // half transparent entry.
    const std::vector<Rgba> palette = { { 255, 0, 0, 255 }, { 0, 0, 0, 0 }, { 0, 255, 0, 128 } };
    const auto png = test::EncodePalettePng(3, 1, { 0, 1, 2 }, palette);
    ASSERT_FALSE(png.empty());
    Surface s;
    ASSERT_EQ(Load(s, png), 1);
    ASSERT_TRUE(s.HasAlpha());
    EXPECT_EQ(s.AlphaRow(0)[0], 31);
    EXPECT_EQ(s.AlphaRow(0)[1], 0);
    EXPECT_EQ(s.AlphaRow(0)[2], 16);
    EXPECT_EQ(s.At(0, 0), 0xF800);
    EXPECT_EQ(s.At(2, 0), 0x07E0);
}

// A picture with a vertical gradient, so that row order shows.
Rgba Gradient(int x, int y)
{
    // The casts wrap once y or x reaches 64. Tests that compare colours stay below that; the
    // 1500x1500 picture goes past it but only has its sizes checked.
    return { static_cast<uint8_t>(y * 4), static_cast<uint8_t>(255 - y * 4), static_cast<uint8_t>(x * 4), 255 };
}

TEST(ImageJpeg, NaturalSizeMatchesTheLibrarysOwnDecode)
{
    const auto jpeg = test::EncodeRgbJpeg(40, 60, Gradient);
    Surface s;
    ASSERT_EQ(Load(s, jpeg), 1);
    ASSERT_EQ(s.Width(), 40);
    ASSERT_EQ(s.Height(), 60);
    EXPECT_FALSE(s.HasAlpha());

    tjhandle handle = tjInitDecompress();
    std::vector<uint8_t> rgb(40 * 60 * 3);
    // A pitch of 0 means tightly packed rows, which the index below relies on. The comparison is
    // exact, so a loader that decoded with flags that alter pixel values would fail here.
    ASSERT_EQ(tjDecompress2(handle, jpeg.data(), jpeg.size(), rgb.data(), 40, 0, 60, TJPF_RGB, 0), 0);
    tjDestroy(handle);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 40; ++x) {
            const uint8_t* p = &rgb[(static_cast<size_t>(y) * 40 + x) * 3];
            ASSERT_EQ(s.At(x, y), PackRgb(p[0], p[1], p[2])) << x << "," << y;
        }
    // These two compare with the source picture instead of the second decode, which pins the row
    // order: the top row has red 0 and green 255, the bottom row red 59 * 4 = 236 and green 19.
    EXPECT_TRUE(Near(s.At(20, 0), 0, 255, 80, 2));
    EXPECT_TRUE(Near(s.At(20, 59), 236, 19, 80, 2));
}

TEST(ImageJpeg, CoverFitsIntoTheBoxWithItsColoursInPlace)
{
    // Left half red, right half blue.
    const auto jpeg = test::EncodeRgbJpeg(500, 300, [](int x, int) {
        return x < 250 ? Rgba { 220, 30, 30, 255 } : Rgba { 30, 30, 220, 255 };
    });
    Surface s;
    ASSERT_EQ(Load(s, jpeg, LoadFitToBox, 240), 1);
    EXPECT_EQ(s.Width(), 240);
    EXPECT_EQ(s.Height(), 144);
    EXPECT_FALSE(s.HasAlpha());
    // The colour edge at x = 250 of 500 lands at x = 120 of 240. Both probes stay far from it,
    // where scaling and JPEG blur cannot mix the halves.
    EXPECT_TRUE(Near(s.At(10, 72), 220, 30, 30, 2));
    EXPECT_TRUE(Near(s.At(230, 72), 30, 30, 220, 2));

    // Enlarging a small one.
    const auto small = test::EncodeRgbJpeg(100, 50, [](int, int) { return Rgba { 40, 160, 90, 255 }; });
    // The same surface is loaded again, so its earlier 240x144 size must be replaced.
    ASSERT_EQ(Load(s, small, LoadFitToBox, 240), 1);
    EXPECT_EQ(s.Width(), 240);
    EXPECT_EQ(s.Height(), 120);
    EXPECT_TRUE(Near(s.At(120, 60), 40, 160, 90, 2));
}

struct ScaleCase {
    int32_t target;
    int32_t decoded; // the smallest n/8 scale of 1500 that is at least the target
};

TEST(ImageJpeg, LargeCoverIsDecodedAtTheSmallestCoveringScale)
{
    const auto jpeg = test::EncodeRgbJpeg(1500, 1500, Gradient, 0, 75, TJSAMP_420);
    // Scaled sizes round up: 1500 / 8 = 187.5 becomes 188, and 3/8 is 562.5, which becomes 563.
    // For 480, 2/8 gives only 375, too small, so 3/8 is taken.
    const ScaleCase cases[] = {
        { 100, 188 }, // 1/8
        { 240, 375 }, // 2/8
        { 480, 563 }, // 3/8
        { 750, 750 }, // 4/8
        { 1500, 1500 }, // 8/8
        { 2000, 1500 }, // never enlarged by the decoder
    };
    for (const ScaleCase& c : cases) {
        DecodedImage image;
        ASSERT_EQ(DecodeImage(jpeg.data(), jpeg.size(), c.target, c.target, true, image), 1);
        EXPECT_EQ(image.width, c.decoded) << c.target;
        EXPECT_EQ(image.height, c.decoded) << c.target;
    }
    DecodedImage full;
    // With the scaling argument false the target is ignored and the picture comes out at full
    // size.
    ASSERT_EQ(DecodeImage(jpeg.data(), jpeg.size(), 240, 240, false, full), 1);
    EXPECT_EQ(full.width, 1500);

    Surface s;
    // Whatever size the decoder delivers, the surface must end at exactly the box size.
    ASSERT_EQ(Load(s, jpeg, LoadFitToBox, 240), 1);
    EXPECT_EQ(s.Width(), 240);
    EXPECT_EQ(s.Height(), 240);
}

TEST(ImageJpeg, ProgressiveAndGreyscaleDecode)
{
    const auto progressive = test::EncodeRgbJpeg(64, 48, Gradient, TJFLAG_PROGRESSIVE);
    const auto baseline = test::EncodeRgbJpeg(64, 48, Gradient);
    EXPECT_TRUE(JpegKeepsAllCoefficients(progressive.data(), progressive.size()));
    EXPECT_FALSE(JpegKeepsAllCoefficients(baseline.data(), baseline.size()));
    // A sequential file whose first scan carries one of three components.
    auto oneScanEach = baseline;
    // Starts after the two-byte start marker and steps from segment to segment: two marker bytes
    // plus the big-endian length, which counts itself. It stops at the start-of-scan segment
    // (0xDA), whose component count follows the length, at offset 4.
    for (size_t i = 2; i + 4 < oneScanEach.size(); i += 2 + ((oneScanEach[i + 2] << 8) | oneScanEach[i + 3])) {
        if (oneScanEach[i + 1] == 0xDA) {
            ASSERT_EQ(oneScanEach[i + 4], 3);
            // Only the count changes and the rest of the segment no longer matches it, so this
            // copy is fit for the header check below but not for decoding.
            oneScanEach[i + 4] = 1;
            break;
        }
    }
    EXPECT_TRUE(JpegKeepsAllCoefficients(oneScanEach.data(), oneScanEach.size()));
    Surface p;
    Surface b;
    ASSERT_EQ(Load(p, progressive), 1);
    ASSERT_EQ(Load(b, baseline), 1);
    ASSERT_EQ(p.Width(), 64);
    ASSERT_EQ(p.Height(), 48);
    EXPECT_TRUE(Near(p.At(32, 40), 160, 95, 128, 2));
    // Steps of 7 and 9 share no factor with 8, so the samples fall at differing positions within
    // the 8x8 JPEG blocks.
    for (int y = 0; y < 48; y += 7)
        for (int x = 0; x < 64; x += 9)
            EXPECT_TRUE(Near(p.At(x, y), Gradient(x, y).r, Gradient(x, y).g, Gradient(x, y).b, 2)) << x << "," << y;

    std::vector<uint8_t> grey(16 * 16, 90);
    const auto greyJpeg = test::EncodeJpeg(16, 16, grey, TJPF_GRAY, TJSAMP_GRAY, 95, 0);
    Surface g;
    ASSERT_EQ(Load(g, greyJpeg), 1);
    EXPECT_TRUE(Near(g.At(8, 8), 90, 90, 90));
}

TEST(ImageJpeg, CmykIsConvertedToRgb)
{
    // Stored as Adobe writes CMYK: inverted, 255 = no ink. Red = no cyan,
    // full magenta and yellow, no black.
    std::vector<uint8_t> cmyk;
    for (int i = 0; i < 16 * 16; ++i)
        cmyk.insert(cmyk.end(), { 255, 0, 0, 255 });
    const auto jpeg = test::EncodeJpeg(16, 16, cmyk, TJPF_CMYK, TJSAMP_444, 95, 0);
    ASSERT_FALSE(jpeg.empty());
    Surface s;
    ASSERT_EQ(Load(s, jpeg), 1);
    EXPECT_FALSE(s.HasAlpha());
    EXPECT_TRUE(Near(s.At(8, 8), 255, 0, 0, 2));
}

// Gives each test its own folder on disk. The process id and test name in the folder name keep
// tests running in parallel from touching each other's files.
class ImageBadInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = std::filesystem::temp_directory_path()
            / ("tolvo_image_" + std::to_string(::getpid()) + "_"
                + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::string Put(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        const std::string path = (folder_ / name).string();
        test::WriteFile(path, bytes);
        return path;
    }

    std::filesystem::path folder_;
};

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

TEST_F(ImageBadInput, EveryBadFileLeavesAnEmptySurface)
{
    const auto png = test::EncodePng(32, 32, true, [](int x, int y) {
        return Rgba { static_cast<uint8_t>(x * 8), static_cast<uint8_t>(y * 8), 0, 200 };
    });
    const auto jpeg = test::EncodeRgbJpeg(32, 32, Gradient);

    auto truncatedPng = png;
    // The file now ends before its closing chunk.
    truncatedPng.resize(png.size() / 2);
    auto hugeJpeg = jpeg;
    // 60000 still fits the 16-bit size fields, but 60000 * 60000 is 3.6 billion pixels, beyond a
    // signed 32-bit count.
    ASSERT_TRUE(test::PatchJpegSize(hugeJpeg, 60000, 60000));
    auto hugePng = png;
    ASSERT_TRUE(test::PatchPngSize(hugePng, 60000, 60000));
    auto bigProgressive = test::EncodeRgbJpeg(32, 32, Gradient, TJFLAG_PROGRESSIVE);
    ASSERT_TRUE(test::PatchJpegSize(bigProgressive, 5000, 5000)); // 25 Mpixels of coefficients
    // The picture stays 32x32, so its size gives no reason to refuse it; the number of scans has
    // to.
    const auto manyScans = test::RepeatLastJpegScan(test::EncodeRgbJpeg(32, 32, Gradient, TJFLAG_PROGRESSIVE), 600);
    ASSERT_FALSE(manyScans.empty());
    auto pngSignatureOnly = std::vector<uint8_t>(png.begin(), png.begin() + 8);
    auto jpegStartOnly = Bytes("\xFF\xD8\xFF\xE0 garbage that is no JPEG segment");

    struct Case {
        const char* name;
        std::string path;
        int32_t mode = LoadNaturalSize;
        int32_t box = 0;
    };
    // Put writes each file while the table is being built, so all of them exist before the loop.
    // The last case uses the intact PNG, so only its box can make it fail.
    const std::vector<Case> cases = {
        { "truncated PNG", Put("truncated.png", truncatedPng) },
        { "JPEG claiming 60000 x 60000", Put("huge.jpg", hugeJpeg), LoadFitToBox, 240 },
        { "PNG claiming 60000 x 60000", Put("huge.png", hugePng), LoadFitToBox, 240 },
        { "progressive JPEG of 25 Mpixels", Put("big_progressive.jpg", bigProgressive), LoadFitToBox, 240 },
        { "progressive JPEG of 600 more scans", Put("many_scans.jpg", manyScans) },
        { "zero-byte file", Put("empty.jpg", {}) },
        { "text file named .png", Put("notes.png", Bytes("this is not a picture\n")) },
        { "PNG signature alone", Put("signature.png", pngSignatureOnly) },
        { "JPEG start marker and garbage", Put("garbage.jpg", jpegStartOnly) },
        { "missing file", (folder_ / "missing.png").string() },
        { "a folder", folder_.string() },
        { "fit into a box of width 0", Put("ok.png", png), LoadFitToBox, 0 },
    };
    for (const Case& c : cases) {
        Surface s;
        // Filling the surface with a good picture first proves that the failed load empties it,
        // rather than that a new surface is empty.
        ASSERT_EQ(Load(s, png), 1);
        ASSERT_TRUE(s.HasAlpha());
        EXPECT_EQ(LoadSurfaceFromHostFile(s, c.path, c.mode, c.box, c.box), 0) << c.name;
        EXPECT_EQ(s.Width(), 0) << c.name;
        EXPECT_EQ(s.Height(), 0) << c.name;
        EXPECT_FALSE(s.HasAlpha()) << c.name;
    }
}

TEST_F(ImageBadInput, PictureFittedToAZeroWidthFails)
{
    const auto tall = test::EncodePng(1, 16384, false, [](int, int) { return Rgba { 1, 2, 3, 255 }; });
    Surface s;
    // FitSize accepts this shape with a width of 0, so the load itself must turn it down. The
    // natural-size load afterwards shows that the file is sound.
    EXPECT_EQ(Load(s, tall, LoadFitToBox, 240), 0);
    EXPECT_TRUE(s.Empty());
    EXPECT_EQ(Load(s, tall, LoadNaturalSize), 1);
    EXPECT_EQ(s.Height(), 16384);
}

TEST_F(ImageBadInput, DevicePathsLoadThroughTheRoot)
{
    const auto png = test::EncodePng(2, 2, false, [](int, int) { return Rgba { 0, 0, 255, 255 }; });
    Put("cover.png", png);
    // The root is set outside the fixture and would outlast it, so the test replaces it at the
    // end, before TearDown deletes the folder it names.
    SetPathRoot(folder_.string());
    Surface s;
    EXPECT_EQ(LoadSurface(s, u"\\cover.png", LoadNaturalSize, 0, 0), 1);
    EXPECT_EQ(s.At(1, 1), 0x001F);
    // The surface still holds the cover here, so a missing file must also clear it on this route.
    EXPECT_EQ(LoadSurface(s, u"\\nothing.png", LoadNaturalSize, 0, 0), 0);
    EXPECT_TRUE(s.Empty());
    SetPathRoot("");
}

} // namespace
} // namespace tolvo
