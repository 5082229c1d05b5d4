#include "engine/wav/WaveFormatEx.h"

#include "platform/ByteOrder.h"

#include <algorithm>
#include <cstring>

namespace tolvo {

namespace {

// The GUID of an extensible format's sub-format is the tag in its first two
// bytes followed by these fourteen.
constexpr uint8_t SubFormatTail[14]
    = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };
constexpr size_t ExtensibleExtra = 22; // valid bits, channel mask, GUID

// Replaces an extensible record by the plain one of its sub-format; false
// when the extra bytes are too short or the GUID is not a standard one.
bool UnwrapExtensible(WaveFormatEx& format)
{
    if (format.extra.size() < ExtensibleExtra)
        return false;
    const uint8_t* extra = format.extra.data();
    if (std::memcmp(extra + 8, SubFormatTail, sizeof SubFormatTail) != 0)
        return false;
    const uint16_t subFormat = ReadLittleEndian16(extra + 6);
    if (subFormat == WaveFormatExtensible)
        return false;
    format.formatTag = subFormat;
    // The container (bitsPerSample) decides the layout; the valid bits only
    // say how much of it carries sound, so it is kept as the layout.
    format.extra.erase(format.extra.begin(), format.extra.begin() + ExtensibleExtra);
    return true;
}

} // namespace

bool ParseWaveFormat(const uint8_t* bytes, int32_t size, WaveFormatEx& out)
{
    if (!bytes || size < MinFormatChunk || size > MaxFormatChunk)
        return false;
    WaveFormatEx format;
    format.formatTag = ReadLittleEndian16(bytes);
    format.channels = ReadLittleEndian16(bytes + 2);
    format.samplesPerSec = ReadLittleEndian32(bytes + 4);
    format.avgBytesPerSec = ReadLittleEndian32(bytes + 8);
    format.blockAlign = ReadLittleEndian16(bytes + 12);
    format.bitsPerSample = ReadLittleEndian16(bytes + 14);
    if (size >= 18) {
        const size_t extraSize = std::min<size_t>(ReadLittleEndian16(bytes + 16), static_cast<size_t>(size - 18));
        format.extra.assign(bytes + 18, bytes + 18 + extraSize);
    }
    if (format.formatTag == WaveFormatExtensible && !UnwrapExtensible(format))
        return false;
    out = std::move(format);
    return true;
}

WaveFormatEx PcmFormat(uint16_t channels, uint32_t rate, uint16_t bits)
{
    WaveFormatEx format;
    format.formatTag = WaveFormatPcm;
    format.channels = channels;
    format.samplesPerSec = rate;
    format.bitsPerSample = bits;
    format.blockAlign = static_cast<uint16_t>(channels * bits / 8);
    format.avgBytesPerSec = rate * format.blockAlign;
    return format;
}

} // namespace tolvo
