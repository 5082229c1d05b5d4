/*
 * Checks the in-place scaling of PCM samples by fixed-point gains, one table row for each rule on
 * rounding, clamping, channels and sample sizes.
 */
#include "platform/Pcm.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tolvo;

namespace {

std::vector<uint8_t> Samples16(std::initializer_list<int32_t> samples)
{
    std::vector<uint8_t> bytes(samples.size() * 2);
    size_t at = 0;
    for (int32_t s : samples) {
        WriteSample16(bytes.data() + at, s);
        at += 2;
    }
    return bytes;
}

TEST(Pcm, ScalesEachChannelByItsGain)
{
    struct Case {
        const char* name;
        uint16_t bits;
        uint16_t channels;
        int32_t gains[2];
        int fractionBits;
        std::vector<uint8_t> in;
        std::vector<uint8_t> out;
    };
    // A gain is divided by 2 to the power of fractionBits: 0x8000 with 16 bits is one half, so -3
    // becomes -1.5 and rounds down to -2. Samples of 8 bits are unsigned around 128: at half gain
    // 0 counts as -128, becomes -64 and is stored as 64.
    const Case cases[] = {
        { "16-bit half, mono uses the first gain", 16, 1, { 128, 999 }, 8, Samples16({ 1000, -1000, 3 }),
            Samples16({ 500, -500, 1 }) },
        { "16-bit per channel", 16, 2, { 0x8000, 0x10000 }, 16, Samples16({ 16384, 16384, -2, -2 }),
            Samples16({ 8192, 16384, -1, -2 }) },
        { "16-bit rounds toward minus infinity", 16, 1, { 0x8000, 0 }, 16, Samples16({ -3, 3 }), Samples16({ -2, 1 }) },
        { "16-bit clamps", 16, 2, { 512, 512 }, 8, Samples16({ 20000, -20000 }), Samples16({ 32767, -32768 }) },
        { "8-bit around the middle", 8, 2, { 128, 256 }, 8, { 0, 255, 128, 200 }, { 64, 255, 128, 200 } },
        { "8-bit clamps", 8, 1, { 1024, 0 }, 8, { 0, 200, 128 }, { 0, 255, 128 } },
        { "a last odd byte is left alone", 16, 1, { 0, 0 }, 8, { 0x10, 0x20, 0x7F }, { 0, 0, 0x7F } },
        { "other sample sizes are left alone", 24, 1, { 0, 0 }, 8, { 1, 2, 3 }, { 1, 2, 3 } },
    };
    for (const Case& c : cases) {
        // ScaleSamples overwrites its buffer, so it gets a copy of the constant row.
        std::vector<uint8_t> data = c.in;
        ScaleSamples(data.data(), data.size(), c.bits, c.channels, c.gains, c.fractionBits);
        EXPECT_EQ(data, c.out) << c.name;
    }
}

} // namespace
