/*
 * Scales interleaved PCM samples in place by fixed-point gains, one per channel.
 */
#include "platform/Pcm.h"

#include <algorithm>

namespace tolvo {

void ScaleSamples(
    uint8_t* data, size_t bytes, uint16_t bitsPerSample, uint16_t channels, const int32_t (&gains)[2], int fractionBits)
{
    if (data == nullptr || channels == 0)
        return;
    const size_t stride = channels > 1 ? 2 : 1; // the gains of a mono stream are all gains[0]
    if (bitsPerSample == 8) {
        for (size_t i = 0; i < bytes; ++i) {
            // In 64 bits the product cannot overflow. With 16 fraction bits, gain 32768 takes byte
            // 200 to 72 * 32768 >> 16 = 36, then 36 + 128 = 164.
            const int64_t scaled = ((static_cast<int64_t>(data[i]) - 128) * gains[i % stride] >> fractionBits) + 128;
            data[i] = static_cast<uint8_t>(std::clamp<int64_t>(scaled, 0, 255));
        }
    } else if (bitsPerSample == 16) {
        for (size_t i = 0; i + 1 < bytes; i += 2) {
            // i counts bytes, so i / 2 is the sample number.
            const int64_t scaled
                = static_cast<int64_t>(ReadSample16(data + i)) * gains[(i / 2) % stride] >> fractionBits;
            WriteSample16(data + i, static_cast<int32_t>(std::clamp<int64_t>(scaled, -32768, 32767)));
        }
    }
}

} // namespace tolvo
