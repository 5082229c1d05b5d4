// The codecs whose samples stand each on their own: PCM of any depth, IEEE
// float and G.711 (A-law, mu-law). All integer: a float sample is converted
// from its bits.
#include "engine/wav/Codecs.h"

#include "platform/ByteOrder.h"
#include "platform/Pcm.h"

#include <algorithm>
#include <array>
#include <new>

namespace tolvo {

namespace {

// Frames handed over per block; the linear codecs take any whole number.
constexpr int32_t FramesPerBlock = 1024;

// A 32-bit sample to 16 bits, rounded, clipped at the top.
int32_t Round32To16(int64_t sample)
{
    // Adding half a step before the shift rounds to nearest. 0x7FFFFFFF would round up to 32768,
    // hence the clip to 32767; the 64-bit type keeps the addition from overflowing.
    return static_cast<int32_t>(std::clamp<int64_t>((sample + 32768) >> 16, -32768, 32767));
}

// Sample value times 2^31, truncated toward zero and limited to the 32-bit
// range (+-1.0 and beyond are full scale), from the bits of an IEEE binary32
// or binary64 sample; not-a-number is silence.
int64_t FloatBitsToFixed31(uint64_t bits, int exponentBits, int mantissaBits)
{
    const uint64_t mantissaMask = (uint64_t { 1 } << mantissaBits) - 1;
    const int exponentMax = (1 << exponentBits) - 1;
    const int bias = exponentMax >> 1;
    const bool negative = (bits >> (exponentBits + mantissaBits) & 1) != 0;
    const auto exponent = static_cast<int>(bits >> mantissaBits & static_cast<uint64_t>(exponentMax));
    // An all-ones exponent with mantissa bits set is not-a-number; infinity has none set and goes
    // on to full scale below.
    if (exponent == exponentMax && (bits & mantissaMask) != 0)
        return 0;
    int64_t magnitude = 0;
    if (exponent >= bias) {
        magnitude = int64_t { 1 } << 31;
    } else if (exponent > 0) { // zero and subnormals stay 0: far below one step
        const uint64_t mantissa = (bits & mantissaMask) | (uint64_t { 1 } << mantissaBits);
        // value x 2^31 = mantissa x 2^(exponent - bias - mantissaBits + 31), below 2^31 here.
        const int shift = exponent - bias - mantissaBits + 31;
        // 0.5 as binary32 has exponent 126, so the shift is 126 - 127 - 23 + 31 = 7 and 2^23
        // becomes 2^30; as binary64 the shift is -22 and 2^52 becomes 2^30 too. Shifting a 64-bit
        // value by 64 or more is undefined, so such tiny samples stay 0.
        if (shift >= 0)
            magnitude = static_cast<int64_t>(mantissa << shift);
        else if (shift > -64)
            magnitude = static_cast<int64_t>(mantissa >> -shift);
    }
    // The sign goes on last, so truncation is toward zero on both sides. -1.0 gives -2^31, which
    // fits 32 bits, while +1.0 has to stop at 2^31 - 1.
    return negative ? -magnitude : std::min<int64_t>(magnitude, INT32_MAX);
}

int32_t ConvertPcm8(const uint8_t* s) { return s[0]; }
int32_t ConvertPcm16(const uint8_t* s) { return ReadSample16(s); }

int32_t ConvertPcm24(const uint8_t* s)
{
    // The bytes go to the top of the word so that the sample's sign bit becomes bit 31 and the
    // 32-bit rounding can be shared: FF FF FF (-1) becomes -256, which rounds to 0.
    const uint32_t high = uint32_t { s[0] } << 8 | uint32_t { s[1] } << 16 | uint32_t { s[2] } << 24;
    return Round32To16(static_cast<int32_t>(high));
}

int32_t ConvertPcm32(const uint8_t* s) { return Round32To16(static_cast<int32_t>(ReadLittleEndian32(s))); }
int32_t ConvertFloat32(const uint8_t* s) { return Round32To16(FloatBitsToFixed31(ReadLittleEndian32(s), 8, 23)); }

int32_t ConvertFloat64(const uint8_t* s)
{
    const uint64_t bits = ReadLittleEndian32(s) | uint64_t { ReadLittleEndian32(s + 4) } << 32;
    return Round32To16(FloatBitsToFixed31(bits, 11, 52));
}

// G.711 through tables made once from the formulas.
template <int32_t (*Expand)(uint8_t)> int32_t ConvertG711(const uint8_t* s)
{
    // Each `Expand` has its own table, filled on the first call; the language makes that
    // initialization thread-safe. Both laws stay within +-32256, so 16 bits hold every entry.
    static const auto table = [] {
        std::array<int16_t, 256> values {};
        for (int i = 0; i < 256; ++i)
            values[static_cast<size_t>(i)] = static_cast<int16_t>(Expand(static_cast<uint8_t>(i)));
        return values;
    }();
    return table[s[0]];
}

// The per-sample codecs: `Convert` turns one sample of `SampleBytes` bytes
// into one of `OutBits` (8: the unsigned byte as it is).
template <int32_t SampleBytes, int32_t OutBits, int32_t (*Convert)(const uint8_t*)>
class SampleDecoder final : public BlockDecoder {
public:
    // `channels` must be above 0, as the frame size is a divisor below.
    explicit SampleDecoder(int32_t channels)
        : frameBytes_(SampleBytes * channels)
    {
    }
    int32_t BlockBytes() const override { return frameBytes_ * FramesPerBlock; }
    int32_t BlockFrames() const override { return FramesPerBlock; }
    int64_t FramesFor(int64_t sourceBytes) const override { return sourceBytes > 0 ? sourceBytes / frameBytes_ : 0; }
    int32_t DecodeBlock(std::span<const uint8_t> block, uint8_t* out) override
    {
        // A partial frame at the end is left out: 10 bytes of 16-bit stereo give 2 frames, or 4
        // samples. The cap keeps the output within BlockFrames().
        const auto frames = static_cast<int32_t>(std::min<size_t>(block.size() / frameBytes_, FramesPerBlock));
        const size_t samples = static_cast<size_t>(frames) * frameBytes_ / SampleBytes;
        const uint8_t* in = block.data();
        for (size_t i = 0; i < samples; ++i, in += SampleBytes) {
            if constexpr (OutBits == 8)
                out[i] = static_cast<uint8_t>(Convert(in));
            else
                WriteSample16(out + i * 2, Convert(in));
        }
        return frames;
    }

private:
    int32_t frameBytes_;
};

template <int32_t SampleBytes, int32_t OutBits, int32_t (*Convert)(const uint8_t*)>
std::unique_ptr<BlockDecoder> MakeSampleDecoder(int32_t channels)
{
    return std::unique_ptr<BlockDecoder>(new (std::nothrow) SampleDecoder<SampleBytes, OutBits, Convert>(channels));
}

// Keeps out padded samples, which the fixed `SampleBytes` step would misread: 24-bit stereo must
// have a blockAlign of 2 * 24 / 8 = 6, so 8 is refused.
bool WholeFrames(const WaveFormatEx& source) { return source.blockAlign == source.channels * source.bitsPerSample / 8; }

} // namespace

// The XOR undoes the inversion of every other bit; bits 4-6 then pick the segment, and from
// segment 2 up each doubles the step. 0xD5 becomes 0x80, segment 0, and gives 8; 0x2A becomes
// 0x7F, segment 7, and gives -(504 << 6) = -32256.
int32_t ALawToLinear(uint8_t value)
{
    const int32_t a = value ^ 0x55;
    const int32_t segment = (a & 0x70) >> 4;
    int32_t t = (a & 0x0F) << 4;
    if (segment == 0)
        t += 8;
    else if (segment == 1)
        t += 0x108;
    else
        t = (t + 0x108) << (segment - 1);
    return (a & 0x80) ? t : -t;
}

// All bits are stored inverted. The bias 0x84 is added before the shift and taken off after it, so
// 0xFF gives 132 - 132 = 0 and 0x00 gives 132 - (252 << 7) = -32124.
int32_t MuLawToLinear(uint8_t value)
{
    const int32_t u = ~value & 0xFF;
    const int32_t t = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
    return (u & 0x80) ? (0x84 - t) : (t - 0x84);
}

bool SuggestLinearPcm(const WaveFormatEx& source, WaveFormatEx& pcm)
{
    const uint16_t bits = source.bitsPerSample;
    if (bits == 8 || bits == 16) {
        pcm = PcmFormat(source.channels, source.samplesPerSec, bits);
        return true;
    }
    if ((bits != 24 && bits != 32) || !WholeFrames(source))
        return false;
    pcm = PcmFormat(source.channels, source.samplesPerSec, 16);
    return true;
}

std::unique_ptr<BlockDecoder> CreateLinearPcm(const WaveFormatEx& source)
{
    switch (source.bitsPerSample) {
    case 8:
        return MakeSampleDecoder<1, 8, ConvertPcm8>(source.channels);
    case 16:
        return MakeSampleDecoder<2, 16, ConvertPcm16>(source.channels);
    case 24:
        return MakeSampleDecoder<3, 16, ConvertPcm24>(source.channels);
    // Meant for 32 bits: SuggestLinearPcm must have accepted the format first, as any other depth
    // would land here too.
    default:
        return MakeSampleDecoder<4, 16, ConvertPcm32>(source.channels);
    }
}

bool SuggestFloat(const WaveFormatEx& source, WaveFormatEx& pcm)
{
    if ((source.bitsPerSample != 32 && source.bitsPerSample != 64) || !WholeFrames(source))
        return false;
    pcm = PcmFormat(source.channels, source.samplesPerSec, 16);
    return true;
}

std::unique_ptr<BlockDecoder> CreateFloat(const WaveFormatEx& source)
{
    return source.bitsPerSample == 32 ? MakeSampleDecoder<4, 16, ConvertFloat32>(source.channels)
                                      : MakeSampleDecoder<8, 16, ConvertFloat64>(source.channels);
}

bool SuggestG711(const WaveFormatEx& source, WaveFormatEx& pcm)
{
    if (source.bitsPerSample != 8 || source.blockAlign != source.channels)
        return false;
    pcm = PcmFormat(source.channels, source.samplesPerSec, 16);
    return true;
}

std::unique_ptr<BlockDecoder> CreateG711(const WaveFormatEx& source)
{
    // Any tag but A-law is taken as mu-law, so only the two G.711 tags may come here.
    return source.formatTag == WaveFormatALaw ? MakeSampleDecoder<1, 16, ConvertG711<ALawToLinear>>(source.channels)
                                              : MakeSampleDecoder<1, 16, ConvertG711<MuLawToLinear>>(source.channels);
}

} // namespace tolvo
