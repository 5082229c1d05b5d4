#pragma once
// The format record of a RIFF WAVE file ("fmt " chunk) and the format tags
// the program knows by number.

#include <cstdint>
#include <vector>

namespace tolvo {

inline constexpr uint16_t WaveFormatPcm = 0x0001;
inline constexpr uint16_t WaveFormatMsAdpcm = 0x0002;
inline constexpr uint16_t WaveFormatIeeeFloat = 0x0003;
inline constexpr uint16_t WaveFormatALaw = 0x0006;
inline constexpr uint16_t WaveFormatMuLaw = 0x0007;
inline constexpr uint16_t WaveFormatImaAdpcm = 0x0011;
inline constexpr uint16_t WaveFormatExtensible = 0xFFFE;

// Limits of a format chunk's size: the 16 bytes of the basic record, and a
// bound on what a file may make the reader allocate.
inline constexpr int32_t MinFormatChunk = 16;
inline constexpr int32_t MaxFormatChunk = 65536;

// A WAVEFORMATEX with its extra bytes.
struct WaveFormatEx {
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t samplesPerSec = 0;
    uint32_t avgBytesPerSec = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    // The cbSize extra bytes, cut to what the chunk holds.
    std::vector<uint8_t> extra;
};

// Decodes the contents of a format chunk (MinFormatChunk..MaxFormatChunk
// bytes; false otherwise). A chunk shorter than 18 bytes has no extra bytes;
// cbSize is limited to size - 18. WAVE_FORMAT_EXTENSIBLE with a known
// sub-format GUID becomes the sub-format's own tag, with its valid bits as the
// bits per sample when the container is wider than 16.
bool ParseWaveFormat(const uint8_t* bytes, int32_t size, WaveFormatEx& out);

// The 16-bit (or 8-bit) PCM record for a rate and channels.
WaveFormatEx PcmFormat(uint16_t channels, uint32_t rate, uint16_t bits);

} // namespace tolvo
