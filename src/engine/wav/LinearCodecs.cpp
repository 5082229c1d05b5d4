// The codecs whose samples stand each on their own: PCM of any depth, IEEE
// float and G.711 (A-law, mu-law). All integer: a float sample is converted
// from its bits.
#include "engine/wav/Codecs.h"

#include "audio/PcmSample.h"
#include "platform/ByteOrder.h"

#include <algorithm>
#include <new>

namespace tolvo {

namespace {

// Frames handed over per block; the linear codecs take any whole number.
constexpr int32_t FramesPerBlock = 1024;

// A 32-bit sample to 16 bits, rounded, clipped at the top.
int32_t Round32To16(int64_t sample)
{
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
    if (exponent == exponentMax && (bits & mantissaMask) != 0)
        return 0;
    int64_t magnitude = 0;
    if (exponent >= bias) {
        magnitude = int64_t { 1 } << 31;
    } else if (exponent > 0) { // zero and subnormals stay 0: far below one step
        const uint64_t mantissa = (bits & mantissaMask) | (uint64_t { 1 } << mantissaBits);
        // value x 2^31 = mantissa x 2^(exponent - bias - mantissaBits + 31), below 2^31 here.
        const int shift = exponent - bias - mantissaBits + 31;
        if (shift >= 0)
            magnitude = static_cast<int64_t>(mantissa << shift);
        else if (shift > -64)
            magnitude = static_cast<int64_t>(mantissa >> -shift);
    }
    return negative ? -magnitude : std::min<int64_t>(magnitude, INT32_MAX);
}

// Shared shape of the per-sample codecs: `convert` writes one frame.
class SampleDecoder : public BlockDecoder {
public:
    SampleDecoder(int32_t frameBytes, int32_t channels, int32_t outBits)
        : frameBytes_(frameBytes), channels_(channels), outBits_(outBits) { }
    int32_t BlockBytes() const override { return frameBytes_ * FramesPerBlock; }
    int32_t BlockFrames() const override { return FramesPerBlock; }
    int64_t FramesFor(int64_t sourceBytes) const override { return sourceBytes > 0 ? sourceBytes / frameBytes_ : 0; }
    int32_t DecodeBlock(std::span<const uint8_t> block, uint8_t* out) override
    {
        const auto frames = static_cast<int32_t>(std::min<size_t>(block.size() / frameBytes_, FramesPerBlock));
        const int32_t sampleBytes = frameBytes_ / channels_;
        const int32_t samples = frames * channels_;
        for (int32_t i = 0; i < samples; ++i)
            Put(out, i, Convert(block.data() + static_cast<size_t>(i) * sampleBytes));
        return frames;
    }

protected:
    virtual int32_t Convert(const uint8_t* sample) const = 0;

private:
    void Put(uint8_t* out, int32_t index, int32_t value) const
    {
        if (outBits_ == 8)
            out[index] = static_cast<uint8_t>(value);
        else
            PutSample16(out + static_cast<size_t>(index) * 2, value);
    }

    int32_t frameBytes_;
    int32_t channels_;
    int32_t outBits_;
};

class PcmDecoder final : public SampleDecoder {
public:
    PcmDecoder(int32_t channels, int32_t bits)
        : SampleDecoder(channels * bits / 8, channels, bits <= 16 ? bits : 16), bits_(bits) { }

private:
    int32_t Convert(const uint8_t* s) const override
    {
        switch (bits_) {
        case 8: return s[0];
        case 16: return Sample16(s);
        case 24: {
            const uint32_t high = uint32_t { s[0] } << 8 | uint32_t { s[1] } << 16 | uint32_t { s[2] } << 24;
            return Round32To16(static_cast<int32_t>(high));
        }
        default: return Round32To16(static_cast<int32_t>(ReadLittleEndian32(s)));
        }
    }

    int32_t bits_;
};

class FloatDecoder final : public SampleDecoder {
public:
    FloatDecoder(int32_t channels, int32_t bits)
        : SampleDecoder(channels * bits / 8, channels, 16), bits_(bits) { }

private:
    int32_t Convert(const uint8_t* s) const override
    {
        if (bits_ == 32)
            return Round32To16(FloatBitsToFixed31(ReadLittleEndian32(s), 8, 23));
        const uint64_t bits = ReadLittleEndian32(s) | uint64_t { ReadLittleEndian32(s + 4) } << 32;
        return Round32To16(FloatBitsToFixed31(bits, 11, 52));
    }

    int32_t bits_;
};

class G711Decoder final : public SampleDecoder {
public:
    G711Decoder(int32_t channels, bool aLaw)
        : SampleDecoder(channels, channels, 16), aLaw_(aLaw) { }

private:
    int32_t Convert(const uint8_t* s) const override { return aLaw_ ? ALawToLinear(s[0]) : MuLawToLinear(s[0]); }

    bool aLaw_;
};

bool WholeFrames(const WaveFormatEx& source)
{
    return source.blockAlign == source.channels * source.bitsPerSample / 8;
}

} // namespace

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
    return std::unique_ptr<BlockDecoder>(new (std::nothrow) PcmDecoder(source.channels, source.bitsPerSample));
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
    return std::unique_ptr<BlockDecoder>(new (std::nothrow) FloatDecoder(source.channels, source.bitsPerSample));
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
    return std::unique_ptr<BlockDecoder>(
        new (std::nothrow) G711Decoder(source.channels, source.formatTag == WaveFormatALaw));
}

} // namespace tolvo
