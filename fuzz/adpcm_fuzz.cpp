// The IMA and Microsoft ADPCM block decoders on hostile formats and blocks:
// the first bytes choose the codec, channels, block size and the extra bytes
// (a coefficient table), the rest is block data.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/wav/Acm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tolvo;
    if (size < 6)
        return 0;
    WaveFormatEx source;
    source.formatTag = (data[0] & 1) ? WaveFormatMsAdpcm : WaveFormatImaAdpcm;
    source.channels = static_cast<uint16_t>((data[0] >> 1 & 1) + 1);
    source.samplesPerSec = 8000;
    source.avgBytesPerSec = 4000;
    source.blockAlign = static_cast<uint16_t>((data[1] | data[2] << 8) % 4097);
    source.bitsPerSample = 4;
    const size_t extra = std::min<size_t>(data[3], size - 4);
    source.extra.assign(data + 4, data + 4 + extra);
    const uint8_t* blocks = data + 4 + extra;
    const size_t blockBytes = size - 4 - extra;

    WaveFormatEx pcm;
    if (!FormatSuggest(BuiltInCodecs(), source, pcm))
        return 0;
    auto stream = AcmStream::Open(BuiltInCodecs(), source, pcm);
    if (!stream)
        std::abort();
    std::vector<uint8_t> out(static_cast<size_t>(stream->DestinationSizeFor(static_cast<int64_t>(blockBytes) + 1)));
    int32_t used = 0;
    int32_t filled = 0;
    if (stream->Convert({ blocks, blockBytes }, out, true, used, filled)
        && (static_cast<size_t>(used) != blockBytes || filled > static_cast<int32_t>(out.size())
            || filled / pcm.blockAlign > stream->FramesFor(static_cast<int64_t>(blockBytes))))
        std::abort();
    return 0;
}
