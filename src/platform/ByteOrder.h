#pragma once
// Fixed-size unsigned integers read from and written to bytes in a stated
// order, for the files and records the program parses and writes (frame
// headers, tags, RIFF/WAVE headers, control records, stored DWORDs). Each
// takes a pointer to at least as many bytes as the integer has and checks no
// bounds. Any thread.

#include <cstdint>

namespace tolvo {

// Four bytes, the first most significant.
constexpr uint32_t ReadBigEndian32(const uint8_t* bytes)
{
    return uint32_t { bytes[0] } << 24 | uint32_t { bytes[1] } << 16 | uint32_t { bytes[2] } << 8 | bytes[3];
}

// Three bytes, the first most significant.
constexpr uint32_t ReadBigEndian24(const uint8_t* bytes)
{
    return uint32_t { bytes[0] } << 16 | uint32_t { bytes[1] } << 8 | bytes[2];
}

// Two bytes, the first least significant.
constexpr uint16_t ReadLittleEndian16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

// Four bytes, the first least significant.
constexpr uint32_t ReadLittleEndian32(const uint8_t* bytes)
{
    return bytes[0] | uint32_t { bytes[1] } << 8 | uint32_t { bytes[2] } << 16 | uint32_t { bytes[3] } << 24;
}

// `value` as two bytes, the least significant first.
constexpr void WriteLittleEndian16(uint8_t* bytes, uint16_t value)
{
    bytes[0] = static_cast<uint8_t>(value);
    bytes[1] = static_cast<uint8_t>(value >> 8);
}

// `value` as four bytes, the least significant first.
constexpr void WriteLittleEndian32(uint8_t* bytes, uint32_t value)
{
    bytes[0] = static_cast<uint8_t>(value);
    bytes[1] = static_cast<uint8_t>(value >> 8);
    bytes[2] = static_cast<uint8_t>(value >> 16);
    bytes[3] = static_cast<uint8_t>(value >> 24);
}

} // namespace tolvo
