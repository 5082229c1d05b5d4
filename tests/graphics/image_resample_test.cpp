// The resampler: exact area averages when shrinking, bilinear when
// enlarging, premultiplied alpha, and flat pictures that stay flat.
#include <gtest/gtest.h>

#include <vector>

#include "graphics/ImageDecode.h"

namespace tolvo {
namespace {

// A one-row picture whose blue channel holds the values (green and red 0, opaque).
DecodedImage Row(const std::vector<uint8_t>& blues)
{
    DecodedImage image;
    // The width is the number of values, so an empty list gives a picture zero pixels wide.
    image.width = static_cast<int32_t>(blues.size());
    image.height = 1;
    for (uint8_t b : blues)
        image.bgra.insert(image.bgra.end(), { b, 0, 0, 255 });
    return image;
}

// The reverse of Row: a pixel takes four bytes with blue first, so stepping by 4 from byte 0 picks
// out the blues and ignores the other channels.
std::vector<uint8_t> Blues(const DecodedImage& image)
{
    std::vector<uint8_t> blues;
    for (size_t i = 0; i < image.bgra.size(); i += 4)
        blues.push_back(image.bgra[i]);
    return blues;
}

struct RowCase {
    std::vector<uint8_t> source;
    int32_t width;
    std::vector<uint8_t> expected;
};

TEST(ImageResample, RowsAverageAreasAndInterpolateLinearly)
{
    const RowCase cases[] = {
        { { 0, 100, 200, 255 }, 2, { 50, 228 } }, // halves: (200 + 255) / 2 rounds up
        { { 0, 90, 180 }, 2, { 30, 150 } }, // 1.5 source pixels each: (0 + 45) / 1.5, (90 / 2 + 180) / 1.5
        { { 10, 20, 30, 40, 50, 60 }, 1, { 35 } }, // all into one
        { { 0, 255 }, 4, { 0, 64, 191, 255 } }, // centres at -0.25 (edge), 0.25, 0.75, 1.25 (edge)
        { { 7, 8, 9 }, 3, { 7, 8, 9 } }, // same size: unchanged
        { { 42 }, 5, { 42, 42, 42, 42, 42 } },
    };
    for (const RowCase& c : cases) {
        DecodedImage result;
        // The height is 1 on both sides, so the columns are the only thing being resampled. When
        // enlarging 2 to 4, the third centre lies at 0.75, which gives 0.75 * 255 = 191.25 and
        // rounds to 191.
        ASSERT_EQ(ResampleImage(Row(c.source), c.width, 1, result), 1);
        EXPECT_EQ(result.width, c.width);
        EXPECT_EQ(Blues(result), c.expected);
    }
}

TEST(ImageResample, ColumnsAreResampledLikeRows)
{
    DecodedImage column;
    column.width = 1;
    column.height = 4;
    column.bgra = { 0, 0, 0, 255, 0, 100, 0, 255, 0, 200, 0, 255, 0, 255, 0, 255 }; // green 0, 100, 200, 255
    DecodedImage result;
    // Each result row averages two source rows: (0 + 100) / 2 = 50, and (200 + 255) / 2 = 227.5,
    // which rounds up to 228.
    ASSERT_EQ(ResampleImage(column, 1, 2, result), 1);
    EXPECT_EQ(result.bgra, (std::vector<uint8_t> { 0, 50, 0, 255, 0, 228, 0, 255 }));
}

TEST(ImageResample, FlatPicturesStayFlatAtAnySize)
{
    DecodedImage flat;
    flat.width = 37;
    flat.height = 23;
    for (int i = 0; i < 37 * 23; ++i)
        flat.bgra.insert(flat.bgra.end(), { 13, 200, 77, 255 });
    // The sizes one pixel off the source, 36x22 and 38x24, make the weights fractional nearly
    // everywhere, where a sum slightly below one would darken the picture. 5x100 shrinks one axis
    // while enlarging the other.
    const int32_t sizes[][2] = { { 1, 1 }, { 10, 7 }, { 36, 22 }, { 38, 24 }, { 240, 149 }, { 5, 100 } };
    for (const auto& size : sizes) {
        DecodedImage result;
        ASSERT_EQ(ResampleImage(flat, size[0], size[1], result), 1);
        // Checked before the loop, because an empty or short result would otherwise pass with too
        // few pixels compared.
        ASSERT_EQ(result.bgra.size(), static_cast<size_t>(size[0]) * size[1] * 4);
        for (size_t i = 0; i < result.bgra.size(); i += 4)
            ASSERT_EQ((std::vector<uint8_t>(result.bgra.begin() + i, result.bgra.begin() + i + 4)),
                (std::vector<uint8_t> { 13, 200, 77, 255 }))
                << size[0] << "x" << size[1] << " at " << i / 4;
    }
}

TEST(ImageResample, TransparentPixelsDoNotBleedColour)
{
    DecodedImage image;
    image.width = 2;
    image.height = 1;
    image.hasAlpha = true;
    image.bgra = { 0, 0, 255, 255, /* invisible green: */ 0, 255, 0, 0 };
    DecodedImage result;
    // Opacity averages to (255 + 0) / 2 = 127.5, rounded to 128. Colours are weighted by opacity,
    // so the green pixel weighs nothing and red stays 255 instead of dropping to about half.
    ASSERT_EQ(ResampleImage(image, 1, 1, result), 1);
    EXPECT_TRUE(result.hasAlpha);
    EXPECT_EQ(result.bgra, (std::vector<uint8_t> { 0, 0, 255, 128 }));
}

TEST(ImageResample, RefusesEmptySizes)
{
    // One result serves all three refusals: a zero width, a negative height, and a source without
    // pixels.
    DecodedImage result;
    EXPECT_EQ(ResampleImage(Row({ 1, 2 }), 0, 1, result), 0);
    EXPECT_EQ(ResampleImage(Row({ 1, 2 }), 2, -1, result), 0);
    EXPECT_EQ(ResampleImage(DecodedImage {}, 2, 2, result), 0);
}

} // namespace
} // namespace tolvo
