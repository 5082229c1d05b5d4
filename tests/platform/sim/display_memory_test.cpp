// The memory display: the frame descriptions it takes and the PNG dump of
// what it shows.

#include "../../support/PngImage.h"
#include "platform/sim/DisplayMemory.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace tolvo {
namespace {

// A description is usable here when both sides are above 0 and no two pixels share memory. A pixel
// takes 2 bytes, so steps of 1 are refused, while a pair like -8 and 2 passes: pixels of a row lie
// 8 bytes apart and the 4 rows fill the gaps. The last case would spread 16384 rows 65536 bytes
// apart, about 1 GiB.
TEST(MemoryFrame, RefusesUnusableDescriptions)
{
    struct Case {
        int32_t w, h, xStep, yStep;
        bool ok;
    } cases[] = { { 4, 4, 2, 0, true }, { 4, 4, -8, 2, true }, { 4, 4, 2, -8, true }, { 0, 4, 2, 0, false },
        { 4, 0, 2, 0, false }, { 4, 4, 1, 8, false }, { 4, 4, 2, 1, false }, { 16385, 1, 2, 0, false },
        { 16384, 16384, 2, 65536, false } };
    for (const Case& c : cases) {
        MemoryFrameConfig config;
        config.width = c.w;
        config.height = c.h;
        config.xStep = c.xStep;
        config.yStep = c.yStep;
        EXPECT_EQ(MemoryFrame::Create(config) != nullptr, c.ok)
            << c.w << "x" << c.h << " " << c.xStep << "," << c.yStep;
    }
    // Every pixel of a frame with negative steps lies inside its memory.
    MemoryFrameConfig config;
    config.width = 3;
    config.height = 2;
    config.xStep = -2;
    config.yStep = -6;
    auto frame = MemoryFrame::Create(config);
    ASSERT_TRUE(frame);
    // The last pixel (2, 1) lies 2 * 2 + 6 = 10 bytes before the first one; its own 2 bytes make
    // 12.
    EXPECT_EQ(frame->Bytes().size(), 12u);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 3; ++x)
            frame->SetRawPixel(x, y, static_cast<uint16_t>(x + 10 * y + 1));
    // Reading back in a second pass shows overlaps: a pixel overwritten by a later one would no
    // longer hold its own value.
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 3; ++x)
            EXPECT_EQ(frame->RawPixel(x, y), x + 10 * y + 1);
}

TEST(MemoryFrame, SavesWhatItShowsAsPng)
{
    MemoryFrameConfig config;
    config.width = 3;
    config.height = 2;
    auto frame = MemoryFrame::Create(config);
    // The last value is a mid grey that shows how 5 and 6 bits widen to 8: 16 becomes 128 + 4 =
    // 132 and 32 becomes 128 + 2 = 130.
    const uint16_t pixels[6] = { 0xF800, 0x07E0, 0x001F, 0xFFFF, 0x0000, 0x8410 };
    for (int32_t i = 0; i < 6; ++i)
        frame->SetRawPixel(i % 3, i / 3, pixels[i]);
    const std::string path = test::TempPngPath("tolvo-frame");
    ASSERT_EQ(frame->SavePng(path), 1);
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgb = test::ReadPngRgb(path, w, h);
    std::filesystem::remove(path);
    ASSERT_EQ(w, 3u);
    ASSERT_EQ(h, 2u);
    const uint8_t expected[18] = { 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 132, 130, 132 };
    for (int i = 0; i < 18; ++i)
        EXPECT_EQ(rgb[static_cast<size_t>(i)], expected[i]) << i;

    EXPECT_EQ(frame->SavePng("/nonexistent-dir/frame.png"), 0);
    // A width of 0 is refused, and so is a last argument of 2, below the width of 3.
    EXPECT_EQ(SaveRgb16Png(path, pixels, 0, 2, 3), 0);
    EXPECT_EQ(SaveRgb16Png(path, pixels, 3, 2, 2), 0);
}

} // namespace
} // namespace tolvo
