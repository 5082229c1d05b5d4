// Frame headers, VBR tags, ID3v2 sizes, the length and seek arithmetic, the
// equaliser factors: pure functions, checked against the standard's numbers.
#include "engine/mp3/Mp3Decoder.h"
#include "engine/mp3/Mp3Frame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace tolvo {
namespace {

struct HeaderCase {
    uint32_t header;
    StreamFormat expected;
};

TEST(Mp3FrameHeader, ParsesTheStandardsFields)
{
    const HeaderCase cases[] = {
        { 0xFFFB9064, { 1, 3, 2, 44100, 128, 417, 1152 } }, // MPEG-1 layer III
        { 0xFFFB9264, { 1, 3, 2, 44100, 128, 418, 1152 } }, // with the padding slot
        { 0xFFFB90C4, { 1, 3, 1, 44100, 128, 417, 1152 } }, // single channel
        { 0xFFF38400, { 2, 3, 2, 24000, 64, 192, 576 } }, // MPEG-2 layer III
        { 0xFFF58400, { 2, 2, 2, 24000, 64, 384, 1152 } }, // MPEG-2 layer II, same fields
        { 0xFFFD9400, { 1, 2, 2, 48000, 160, 480, 1152 } }, // MPEG-1 layer II
        { 0xFFFFE000, { 1, 1, 2, 44100, 448, 484, 384 } }, // layer I: (12000*448/44100)*4
        { 0xFFFFE200, { 1, 1, 2, 44100, 448, 488, 384 } }, // layer I padding is one 4-byte slot
        { 0xFFE31840, { 3, 3, 2, 8000, 8, 72, 576 } }, // MPEG-2.5 layer III
        { 0xFFE5E800, { 3, 2, 2, 8000, 160, 2880, 1152 } }, // MPEG-2.5 layer II, 160 kbit/s at 8 kHz
    };
    for (const auto& c : cases) {
        StreamFormat format;
        ASSERT_TRUE(ParseFrameHeader(c.header, format)) << std::hex << c.header;
        EXPECT_EQ(format.version, c.expected.version) << std::hex << c.header;
        EXPECT_EQ(format.layer, c.expected.layer) << std::hex << c.header;
        EXPECT_EQ(format.channels, c.expected.channels) << std::hex << c.header;
        EXPECT_EQ(format.sampleRate, c.expected.sampleRate) << std::hex << c.header;
        EXPECT_EQ(format.bitrate, c.expected.bitrate) << std::hex << c.header;
        EXPECT_EQ(format.frameLength, c.expected.frameLength) << std::hex << c.header;
        EXPECT_EQ(format.samplesPerFrame, c.expected.samplesPerFrame) << std::hex << c.header;
    }
}

TEST(Mp3FrameHeader, RejectsInvalidFieldsAndLeavesTheFormatAlone)
{
    const uint32_t rejected[] = {
        0xFFFB0064, // bitrate index 0 (free format)
        0xFFFBF064, // bitrate index 15
        0xFFFB9C64, // sample-rate index 3
        0xFFF99064, // layer 00
        0xFFEB9064, // reserved version 01
        0xFF7B9064, // sync broken
        0x00000000,
        0x49443303, // "ID3"
    };
    for (uint32_t header : rejected) {
        StreamFormat format;
        format.bitrate = 77;
        EXPECT_FALSE(ParseFrameHeader(header, format)) << std::hex << header;
        EXPECT_EQ(format.bitrate, 77);
    }
}

TEST(Mp3FrameHeader, NoValidHeaderDescribesAFrameAboveTheLargest)
{
    int32_t largest = 0;
    for (uint32_t high = 0xFFE0; high <= 0xFFFF; ++high)
        for (uint32_t third = 0; third < 256; ++third) {
            StreamFormat format;
            if (ParseFrameHeader((high << 16) | (third << 8), format))
                largest = std::max(largest, format.frameLength);
        }
    EXPECT_EQ(largest, MaxFrameLength);
}

TEST(Mp3FrameHeader, SideInformationLengths)
{
    StreamFormat format;
    format.version = 1;
    format.channels = 2;
    EXPECT_EQ(SideInfoLength(format), 32);
    format.channels = 1;
    EXPECT_EQ(SideInfoLength(format), 17);
    format.version = 2;
    EXPECT_EQ(SideInfoLength(format), 9);
    format.version = 3; // MPEG-2.5 has the MPEG-2 layout
    EXPECT_EQ(SideInfoLength(format), 9);
    format.channels = 2;
    EXPECT_EQ(SideInfoLength(format), 17);
}

// A first frame with a Xing-layout tag at the side-information offset.
std::vector<uint8_t> TagFrame(
    uint32_t header, const char* magic, uint32_t flags, uint32_t frames, uint32_t bytes, bool toc, size_t at = 0)
{
    StreamFormat format;
    EXPECT_TRUE(ParseFrameHeader(header, format));
    std::vector<uint8_t> frame(size_t(format.frameLength), 0);
    auto put32 = [&](size_t offset, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            frame[offset + size_t(i)] = uint8_t(value >> (24 - 8 * i));
    };
    put32(0, header);
    if (at == 0)
        at = 4 + size_t(SideInfoLength(format));
    std::memcpy(&frame[at], magic, 4);
    put32(at + 4, flags);
    size_t field = at + 8;
    if (flags & 1) {
        put32(field, frames);
        field += 4;
    }
    if (flags & 2) {
        put32(field, bytes);
        field += 4;
    }
    if (toc)
        for (int i = 0; i < 100; ++i)
            frame[field + size_t(i)] = uint8_t(i * 256 / 100);
    return frame;
}

TEST(Mp3VbrTag, XingAndInfoAreReadWhenTheFrameCountIsPresent)
{
    StreamFormat format;
    ParseFrameHeader(0xFFFB9064, format);
    auto xing = TagFrame(0xFFFB9064, "Xing", 7, 1234, 500000, true);
    VbrTag tag = ParseVbrTag(xing.data(), xing.size(), format);
    EXPECT_EQ(tag.kind, VbrTag::Kind::Xing);
    EXPECT_EQ(tag.frames, 1234u);
    EXPECT_EQ(tag.bytes, 500000u);
    EXPECT_TRUE(tag.hasToc);
    EXPECT_EQ(tag.toc[50], 128);

    auto info = TagFrame(0xFFFB9064, "Info", 15, 117, 49318, true);
    tag = ParseVbrTag(info.data(), info.size(), format);
    EXPECT_EQ(tag.kind, VbrTag::Kind::Info);
    EXPECT_EQ(tag.frames, 117u);

    // Flags without the frame count: the field after the flags is something else.
    auto noFrames = TagFrame(0xFFFB9064, "Xing", 2, 0, 999999, false);
    EXPECT_EQ(ParseVbrTag(noFrames.data(), noFrames.size(), format).kind, VbrTag::Kind::None);
    EXPECT_TRUE(ParseVbrTag(noFrames.data(), noFrames.size(), format).tagFrame);
    EXPECT_FALSE(ParseVbrTag(noFrames.data(), 4 + 32, format).tagFrame);
    // A frame count of 0 would divide by zero: no tag.
    auto zero = TagFrame(0xFFFB9064, "Xing", 1, 0, 0, false);
    EXPECT_EQ(ParseVbrTag(zero.data(), zero.size(), format).kind, VbrTag::Kind::None);
    // Cut short before the frame count.
    EXPECT_EQ(ParseVbrTag(xing.data(), 4 + 32 + 9, format).kind, VbrTag::Kind::None);
    // A table of contents that does not fit is ignored, the count kept.
    tag = ParseVbrTag(xing.data(), 4 + 32 + 16 + 50, format);
    EXPECT_EQ(tag.kind, VbrTag::Kind::Xing);
    EXPECT_FALSE(tag.hasToc);
}

// The encoder's delay and padding sit 21 bytes into the extension that
// follows the fields the flags announce (the quality field included).
TEST(Mp3VbrTag, EncoderGapFollowsTheAnnouncedFields)
{
    StreamFormat format;
    ParseFrameHeader(0xFFFB9064, format);
    struct Case {
        const char* name;
        uint32_t flags;
        const char* encoder;
        bool cutInsideGap; // the frame's bytes end before the gap's last byte
        bool found;
    };
    const Case cases[] = {
        { "all fields", 15, "LAME3.100", false, true },
        { "no table of contents", 9, "LAME3.100", false, true },
        { "no quality field", 7, "Lavc60.31", false, true },
        { "another encoder", 15, "GOGO1.00 ", false, false },
        { "frame cut inside the gap", 15, "LAME3.100", true, false },
    };
    for (const Case& c : cases) {
        auto frame = TagFrame(0xFFFB9064, "Xing", c.flags, 100, 4000, (c.flags & 4) != 0);
        const size_t at
            = 4 + 32 + 8 + 4 + ((c.flags & 2) ? 4 : 0) + ((c.flags & 4) ? 100 : 0) + ((c.flags & 8) ? 4 : 0);
        std::memcpy(&frame[at], c.encoder, 9);
        // delay 576 (0x240), padding 1234 (0x4D2): 24 04 D2
        frame[at + 21] = 0x24;
        frame[at + 22] = 0x04;
        frame[at + 23] = 0xD2;
        const size_t length = c.cutInsideGap ? at + 23 : frame.size();
        const VbrTag tag = ParseVbrTag(frame.data(), length, format);
        EXPECT_EQ(tag.kind, VbrTag::Kind::Xing) << c.name;
        EXPECT_EQ(tag.hasEncoderGap, c.found) << c.name;
        if (c.found) {
            EXPECT_EQ(tag.encoderDelay, 576) << c.name;
            EXPECT_EQ(tag.encoderPadding, 1234) << c.name;
        }
    }
}

TEST(Mp3VbrTag, OffsetsFollowVersionAndChannels)
{
    for (uint32_t header : { 0xFFF38444u, 0xFFF384C4u, 0xFFE318C0u, 0xFFFB90C4u }) {
        StreamFormat format;
        ASSERT_TRUE(ParseFrameHeader(header, format));
        auto frame = TagFrame(header, "Xing", 1, 42, 0, false);
        const VbrTag tag = ParseVbrTag(frame.data(), frame.size(), format);
        EXPECT_EQ(tag.kind, VbrTag::Kind::Xing) << std::hex << header;
        EXPECT_EQ(tag.frames, 42u) << std::hex << header;
    }
}

TEST(Mp3VbrTag, VbriSitsThirtyTwoBytesAfterTheHeader)
{
    StreamFormat format;
    ParseFrameHeader(0xFFFB9064, format);
    std::vector<uint8_t> frame(417, 0);
    const uint8_t header[] = { 0xFF, 0xFB, 0x90, 0x64 };
    std::memcpy(frame.data(), header, 4);
    const uint8_t vbri[] = { 'V', 'B', 'R', 'I', 0, 1, 0x04, 0x60, 0, 75, 0, 1, 0x86, 0xA0, 0, 0, 0x01, 0x2C };
    std::memcpy(&frame[36], vbri, sizeof vbri);
    const VbrTag tag = ParseVbrTag(frame.data(), frame.size(), format);
    EXPECT_EQ(tag.kind, VbrTag::Kind::Vbri);
    EXPECT_EQ(tag.frames, 300u);
    EXPECT_EQ(tag.bytes, 100000u);
}

TEST(Mp3Length, CbrLengthComesFromAudioBytesAndBitrate)
{
    // 70 minutes at 128 kbit/s: 67 200 000 bytes are exactly 4200 s,
    // although the unpadded frame is 417 bytes and the average 417.96.
    EXPECT_EQ(CbrTotalSamples(67200000, 128, 44100), int64_t(4200) * 44100);
    EXPECT_EQ(CbrTotalSamples(0, 128, 44100), 0);
    EXPECT_EQ(CbrTotalSamples(1000, 0, 44100), 0);
    // 64-bit products: a 13-hour file of 320 kbit/s at 48 kHz.
    EXPECT_EQ(CbrTotalSamples(int64_t(13) * 3600 * 40000, 320, 48000), int64_t(13) * 3600 * 48000);
}

TEST(Mp3Length, AverageBitrateRoundsAndSurvivesShortItems)
{
    EXPECT_EQ(AverageBitrate(190000, 44100 * 10, 44100, 128), 152);
    // Shorter than one second: no truncated seconds to divide by.
    EXPECT_EQ(AverageBitrate(8000, 22050, 44100, 128), 128);
    EXPECT_EQ(AverageBitrate(8000, 0, 44100, 96), 96);
}

TEST(Mp3Seek, CbrOffsetIsBitrateTimesTime)
{
    EXPECT_EQ(CbrSeekOffset(128, 30000), 480000);
    EXPECT_EQ(CbrSeekOffset(128, 3600000), 57600000); // an hour into the file, no 32-bit product
    EXPECT_EQ(CbrSeekOffset(128, 0), 0);
}

TEST(Mp3Seek, XingOffsetInterpolatesInTheTable)
{
    std::array<uint8_t, 100> toc {};
    for (int i = 0; i < 100; ++i)
        toc[size_t(i)] = uint8_t(i * 2); // the first 99 % of the time in 198/256 of the bytes
    EXPECT_EQ(XingSeekOffset(toc, 25600, 0.0), 0);
    EXPECT_EQ(XingSeekOffset(toc, 25600, 0.10), 2000); // toc[10] = 20 -> 20/256
    EXPECT_EQ(XingSeekOffset(toc, 25600, 0.105), 2100); // halfway between 20 and 22
    // Past the last entry the table runs to 256.
    EXPECT_EQ(XingSeekOffset(toc, 25600, 0.995), 19800 + (25600 - 19800) / 2);
}

TEST(Mp3Equalizer, FactorsFollowTheSettings)
{
    EqualizerSettings flat;
    for (double factor : EqualizerFactors(flat))
        EXPECT_DOUBLE_EQ(factor, 1.0);

    const double limit = std::pow(10.0, 18.0 / 20.0);
    EqualizerSettings boosted;
    boosted.values[1] = 0; // preamp +20 dB
    boosted.values[2 + 7] = 0; // band 7 (subbands 8..11) +20 dB: limited to +18 dB
    const auto factors = EqualizerFactors(boosted);
    for (int sb = 8; sb < 12; ++sb)
        EXPECT_DOUBLE_EQ(factors[size_t(sb)], limit);
    EXPECT_DOUBLE_EQ(factors[0], limit); // +20 dB preamp alone is limited too

    EqualizerSettings cut;
    cut.values[2 + 0] = 63; // band 0 at -20 dB
    cut.values[2 + 9] = 47; // band 9 (subbands 20..31)
    const auto cutFactors = EqualizerFactors(cut);
    EXPECT_DOUBLE_EQ(cutFactors[0], 0.1);
    EXPECT_DOUBLE_EQ(cutFactors[1], 1.0);
    for (int sb = 20; sb < 32; ++sb)
        EXPECT_DOUBLE_EQ(cutFactors[size_t(sb)], std::pow(10.0, (20.0 - 47 * 40.0 / 63.0) / 20.0));

    EXPECT_DOUBLE_EQ(EqualizerValueDecibels(31), 0.0);
    EXPECT_DOUBLE_EQ(EqualizerValueDecibels(-5), 20.0); // clamped to 0
    EXPECT_DOUBLE_EQ(EqualizerValueDecibels(99), -20.0);
}

} // namespace
} // namespace tolvo
