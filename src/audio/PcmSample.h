#pragma once
// Reading and writing one sample of the engine's PCM: 16-bit signed
// little-endian, or 8-bit unsigned with silence at 128. Any thread.

#include <algorithm>
#include <cstdint>

namespace tolvo {

inline int32_t Sample16(const uint8_t* at)
{
    return static_cast<int16_t>(static_cast<uint16_t>(at[0] | (at[1] << 8)));
}

inline void PutSample16(uint8_t* at, int32_t sample)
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
    return bits == 8 ? (at[0] - 128) * 256 : Sample16(at);
}

// A 16-bit-scale value stored back at either depth (8-bit: the high byte
// plus 128, so silence stays 128).
inline void WriteSampleFrom16(uint8_t* at, int32_t bits, int32_t sample)
{
    if (bits == 8)
        at[0] = static_cast<uint8_t>((sample >> 8) + 128);
    else
        PutSample16(at, sample);
}

} // namespace tolvo
