// The WAV layout reader and the conversion of the whole data chunk, on the
// input as a file in memory.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/wav/WavFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tolvo;
    MemoryInput input({ data, size });
    WavLayout layout;
    if (!ReadWavLayout(input, BuiltInCodecs(), layout))
        return 0;
    if (layout.dataStart < 0 || layout.dataSize < 0 || layout.dataStart + layout.dataSize > static_cast<int64_t>(size)
        || layout.totalFrames <= 0)
        std::abort();
    if (layout.direct)
        return 0;
    auto stream = AcmStream::Open(BuiltInCodecs(), layout.source, layout.pcm);
    if (!stream)
        std::abort(); // the layout reader accepted what no stream converts
    const size_t chunk = static_cast<size_t>(stream->BlockBytes()) * 4;
    std::vector<uint8_t> pcm(static_cast<size_t>(stream->DestinationSizeFor(static_cast<int64_t>(chunk))));
    int64_t frames = 0;
    for (int64_t at = 0; at < layout.dataSize;) {
        const size_t take = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(chunk), layout.dataSize - at));
        const bool end = at + static_cast<int64_t>(take) >= layout.dataSize;
        int32_t used = 0;
        int32_t filled = 0;
        if (!stream->Convert({ data + layout.dataStart + at, take }, pcm, end, used, filled))
            break;
        if (filled < 0 || static_cast<size_t>(filled) > pcm.size() || used < 0 || static_cast<size_t>(used) > take)
            std::abort();
        frames += filled / layout.pcm.blockAlign;
        if (used == 0)
            break;
        at += used;
    }
    if (frames > stream->FramesFor(layout.dataSize))
        std::abort(); // more PCM than the length the layout promised at most
    return 0;
}
