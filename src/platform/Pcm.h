#pragma once
// Samples of the PCM the wave-out service plays (WaveOut.h): 8-bit unsigned
// or 16-bit signed little-endian, channels interleaved. Any thread.

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace tolvo {

// One 16-bit sample at `at` / written to `at`.
inline int32_t ReadSample16(const uint8_t* at)
{
    return static_cast<int16_t>(static_cast<uint16_t>(at[0] | (at[1] << 8)));
}

inline void WriteSample16(uint8_t* at, int32_t sample)
{
    at[0] = static_cast<uint8_t>(sample);
    at[1] = static_cast<uint8_t>(sample >> 8);
}

inline int32_t ClampToSample16(int64_t value)
{
    return static_cast<int32_t>(std::clamp<int64_t>(value, -32768, 32767));
}

// One sample of either depth on the 16-bit scale (8-bit: (byte - 128) x 256).
inline int32_t ReadSampleAs16(const uint8_t* at, int32_t bits)
{
    return bits == 8 ? (at[0] - 128) * 256 : ReadSample16(at);
}

// A 16-bit-scale value stored back at either depth (8-bit: the high byte
// plus 128, so silence stays 128).
inline void WriteSampleFrom16(uint8_t* at, int32_t bits, int32_t sample)
{
    if (bits == 8)
        at[0] = static_cast<uint8_t>((sample >> 8) + 128);
    else
        WriteSample16(at, sample);
}

// Multiplies every sample of `bytes` bytes by the gain of its channel, a
// fixed-point number with `fractionBits` bits after the point (gains[0] the
// first channel, gains[1] the second), rounding toward minus infinity and
// clamping to the sample's range. 8-bit samples scale around their middle
// (128). A last odd byte of 16-bit data is left alone; other sample sizes are
// left alone entirely.
void ScaleSamples(uint8_t* data, size_t bytes, uint16_t bitsPerSample, uint16_t channels, const int32_t (&gains)[2],
    int fractionBits);

} // namespace tolvo
