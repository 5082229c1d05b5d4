/*
 * Reads MPEG audio frame headers and the VBR tags of a first frame, and does the arithmetic for
 * length, bitrate and seek positions. A header is parsed into a StreamFormat first; the tag search
 * needs that format to know where the side information ends. The tag readers check each field
 * against the available length, so a cut-off frame yields an unusable tag, not a read past the
 * end. Nothing here keeps state between calls.
 */
#include "engine/mp3/Mp3Frame.h"

#include <cmath>
#include <cstring>

namespace tolvo {

namespace {

// kbit/s by [row][bitrate index]; rows: MPEG-1 layers I, II, III, then the
// lower-sampling-frequency (MPEG-2 and MPEG-2.5) layer I, layers II and III.
constexpr int32_t BitrateTable[5][16] = {
    { 0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0 },
    { 0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0 },
    { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0 },
    { 0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0 },
    { 0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0 },
};

// Hz by [version index - 1][sample-rate index].
constexpr int32_t SampleRateTable[3][4] = {
    { 44100, 48000, 32000, 0 },
    { 22050, 24000, 16000, 0 },
    { 11025, 12000, 8000, 0 },
};

int BitrateRow(int32_t version, int32_t layer)
{
    if (version == 1)
        return layer - 1;
    return layer == 1 ? 3 : 4;
}

// ok is cleared on failure but not set on success, so a caller can make several reads and test it
// once.
uint32_t ReadField32(const uint8_t* frame, size_t length, size_t offset, bool& ok)
{
    if (offset + 4 > length) {
        ok = false;
        return 0;
    }
    return ReadBigEndian32(frame + offset);
}

// The encoder extension behind the Xing fields: a 9-byte encoder name, then
// at byte 21 the delay and the padding as two 12-bit numbers.
void ReadEncoderGap(const uint8_t* frame, size_t length, size_t at, VbrTag& tag)
{
    constexpr size_t GapOffset = 21;
    if (at + GapOffset + 3 > length)
        return;
    const uint8_t* extension = frame + at;
    if (std::memcmp(extension, "LAME", 4) != 0 && std::memcmp(extension, "Lavf", 4) != 0
        && std::memcmp(extension, "Lavc", 4) != 0)
        return;
    // The middle byte is shared: its high half ends the delay, its low half begins the padding.
    // Bytes 24 04 80 (hex) give a delay of 0x240 = 576 and a padding of 0x480 = 1152.
    const uint8_t* gap = extension + GapOffset;
    tag.hasEncoderGap = true;
    tag.encoderDelay = int32_t(gap[0]) << 4 | gap[1] >> 4;
    tag.encoderPadding = int32_t(gap[1] & 0x0F) << 8 | gap[2];
}

// The fields after the flags are optional but in fixed order, so field moves on for each one
// announced. With all four present the encoder extension starts at at + 8 + 4 + 4 + 100 + 4 = at +
// 120. An early return leaves kind at None.
VbrTag ParseXing(const uint8_t* frame, size_t length, size_t at)
{
    VbrTag tag;
    bool ok = true;
    const uint32_t flags = ReadField32(frame, length, at + 4, ok);
    size_t field = at + 8;
    if (!ok || (flags & 1u) == 0)
        return tag; // without the frame count the tag tells nothing usable
    const uint32_t frames = ReadField32(frame, length, field, ok);
    field += 4;
    if (!ok || frames == 0)
        return tag;
    tag.frames = frames;
    if (flags & 2u) {
        tag.bytes = ReadField32(frame, length, field, ok);
        field += 4;
        if (!ok)
            tag.bytes = 0;
    }
    if ((flags & 4u) && ok && field + 100 <= length) {
        std::memcpy(tag.toc.data(), frame + field, 100);
        tag.hasToc = true;
    }
    if (flags & 4u)
        field += 100;
    if (flags & 8u)
        field += 4; // quality
    ReadEncoderGap(frame, length, field, tag);
    tag.kind = std::memcmp(frame + at, "Info", 4) == 0 ? VbrTag::Kind::Info : VbrTag::Kind::Xing;
    return tag;
}

VbrTag ParseVbri(const uint8_t* frame, size_t length, size_t at)
{
    // "VBRI", version (2), delay (2), quality (2), bytes (4), frames (4).
    VbrTag tag;
    bool ok = true;
    const uint32_t bytes = ReadField32(frame, length, at + 10, ok);
    const uint32_t frames = ReadField32(frame, length, at + 14, ok);
    if (!ok || frames == 0)
        return tag;
    tag.kind = VbrTag::Kind::Vbri;
    tag.frames = frames;
    tag.bytes = bytes;
    return tag;
}

bool HasMagic(const uint8_t* frame, size_t length, size_t at, const char* magic)
{
    return at + 4 <= length && std::memcmp(frame + at, magic, 4) == 0;
}

} // namespace

// The version bits are not tested, so a second byte of EA (hex), with the reserved version, passes
// here and is rejected only by ParseFrameHeader.
bool LooksLikeFrameHeader(uint8_t b0, uint8_t b1, uint8_t b2)
{
    return b0 == 0xFF // first 8 sync bits
        && b1 >= 0xE0 // remaining 3 sync bits
        && (b1 & 0x06) != 0 // layer not the reserved 00
        && b2 < 0xF0 // bitrate index not 15
        && (b2 & 0x0C) != 0x0C // sample-rate index not 3
        && b2 > 0x0F; // bitrate index not 0 (free format)
}

int32_t FrameVersionIndex(uint8_t b1)
{
    if ((b1 & 0x10) == 0)
        return 3; // MPEG-2.5, and the reserved pattern
    return (b1 & 0x08) != 0 ? 1 : 2;
}

// The layer bits count backwards: 01 is layer III, 11 is layer I.
int32_t FrameLayer(uint8_t b1) { return 4 - ((b1 >> 1) & 3); }

bool ParseFrameHeader(uint32_t header, StreamFormat& format)
{
    if ((header & 0xFFE00000u) != 0xFFE00000u)
        return false;
    const uint32_t versionBits = (header >> 19) & 3;
    const uint32_t layerBits = (header >> 17) & 3;
    const uint32_t bitrateIndex = (header >> 12) & 15;
    const uint32_t rateIndex = (header >> 10) & 3;
    if (versionBits == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return false;
    // Header FFFB9000 (hex) has version bits 3, layer bits 1, bitrate index 9 and rate index 0:
    // MPEG-1 layer III, 128 kbit/s, 44100 Hz, two channels, 144000 * 128 / 44100 = 417 bytes.
    StreamFormat parsed;
    parsed.version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 3;
    parsed.layer = 4 - int32_t(layerBits);
    parsed.channels = ((header >> 6) & 3) == 3 ? 1 : 2;
    parsed.sampleRate = SampleRateTable[parsed.version - 1][rateIndex];
    parsed.bitrate = BitrateTable[BitrateRow(parsed.version, parsed.layer)][bitrateIndex];
    if (parsed.sampleRate == 0 || parsed.bitrate == 0)
        return false;
    const int32_t padding = (header >> 9) & 1;
    if (parsed.layer == 1) {
        parsed.frameLength = (12000 * parsed.bitrate / parsed.sampleRate + padding) * 4;
        parsed.samplesPerFrame = 384;
    } else if (parsed.layer == 3 && parsed.version != 1) {
        parsed.frameLength = 72000 * parsed.bitrate / parsed.sampleRate + padding;
        parsed.samplesPerFrame = 576;
    } else {
        parsed.frameLength = 144000 * parsed.bitrate / parsed.sampleRate + padding;
        parsed.samplesPerFrame = 1152;
    }
    format = parsed;
    return true;
}

// Bitrate and channels are left out of the comparison; in a VBR stream the bitrate changes from
// frame to frame.
bool SameStream(const StreamFormat& a, const StreamFormat& b)
{
    return a.version == b.version && a.layer == b.layer && a.sampleRate == b.sampleRate;
}

int32_t SideInfoLength(const StreamFormat& format)
{
    if (format.version == 1)
        return format.channels == 1 ? 17 : 32;
    return format.channels == 1 ? 9 : 17;
}

VbrTag ParseVbrTag(const uint8_t* frame, size_t length, const StreamFormat& format)
{
    if (length < 4 || format.layer != 3)
        return {};
    const size_t crc = HasCrc(ReadBigEndian32(frame)) ? 2 : 0;
    const size_t xingAt = 4 + size_t(SideInfoLength(format));
    VbrTag tag;
    // The tag is accepted with or without room for the CRC: MPEG-1 stereo is tried at 36 and, if a
    // CRC is announced, at 38. Without a CRC both positions are the same and the second pass finds
    // nothing new.
    for (size_t at : { xingAt, xingAt + crc }) {
        if (HasMagic(frame, length, at, "Xing") || HasMagic(frame, length, at, "Info")) {
            tag = ParseXing(frame, length, at);
            tag.tagFrame = true;
            return tag;
        }
        if (HasMagic(frame, length, at, "VBRI")) {
            tag = ParseVbri(frame, length, at);
            tag.tagFrame = true;
            return tag;
        }
    }
    // VBRI has a fixed place, 4 + 32, whatever the side information length; in MPEG-1 mono the
    // loop looked at 21 and would miss it.
    if (HasMagic(frame, length, 36, "VBRI")) {
        tag = ParseVbri(frame, length, 36);
        tag.tagFrame = true;
    }
    return tag;
}

// 160000 bytes at 128 kbit/s and 44100 Hz last 10 seconds: 160000 * 8 * 44100 / 128000 = 441000.
int64_t CbrTotalSamples(int64_t audioBytes, int32_t bitrateKbps, int32_t sampleRate)
{
    if (audioBytes <= 0 || bitrateKbps <= 0 || sampleRate <= 0)
        return 0;
    // bytes * 8 / (kbps * 1000) seconds * rate; the product stays below 2^63
    // for any file size below 2^40 bytes.
    return audioBytes * 8 * sampleRate / (int64_t(bitrateKbps) * 1000);
}

int32_t AverageBitrate(int64_t audioBytes, int64_t totalSamples, int32_t sampleRate, int32_t fallbackKbps)
{
    if (totalSamples <= 0 || sampleRate <= 0 || audioBytes <= 0)
        return fallbackKbps;
    const double bitsPerSecond = double(audioBytes) * 8.0 * sampleRate / double(totalSamples);
    const double kbps = std::floor(bitsPerSecond / 1000.0 + 0.5);
    // Besides dropping absurd results, the range test keeps the conversion to int32_t within
    // bounds.
    if (kbps < 1 || kbps > 100000)
        return fallbackKbps;
    return int32_t(kbps);
}

// 1500 ms at 128 kbit/s is byte 24000. The offset need not fall on a frame start, so a header has
// to be searched for from there.
int64_t CbrSeekOffset(int32_t bitrateKbps, int64_t ms)
{
    if (bitrateKbps <= 0 || ms <= 0)
        return 0;
    return int64_t(bitrateKbps) * ms / 8; // kbit/s * ms = bits; / 8 = bytes
}

int64_t XingSeekOffset(const std::array<uint8_t, 100>& toc, int64_t streamBytes, double fraction)
{
    // Written as a negated comparison so that NaN also returns 0.
    if (!(fraction > 0.0) || streamBytes <= 0)
        return 0;
    // The cap keeps index at 99 or below, where 256 stands in for the missing next entry. For
    // fraction 0.505 with toc[50] = 120 and toc[51] = 124, position is 122; over 1024000 bytes
    // that is offset 488000.
    const double percent = std::fmin(fraction * 100.0, 99.999);
    const int index = int(percent);
    const double from = toc[size_t(index)];
    const double to = index < 99 ? toc[size_t(index) + 1] : 256.0;
    const double position = from + (to - from) * (percent - index);
    return int64_t(position / 256.0 * double(streamBytes));
}

} // namespace tolvo
