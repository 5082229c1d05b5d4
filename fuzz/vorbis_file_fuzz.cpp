// The Ogg Vorbis file decoder and the comment reader by path on a file that
// holds the input: probe, open, tags, a seek and the whole decode.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzInputFile.h"
#include "engine/vorbis/VorbisDecoder.h"
#include "engine/vorbis/VorbisTags.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tolvo;
    const fuzz::FuzzInputFile input("vorbis-file", data, size);
    if (!input.Ready())
        return 0;
    const std::u16string device = input.DevicePath();

    IsVorbisFile(device);
    TrackInfo info {};
    ReadVorbisFileTrackInfo(device, info);
    VorbisDecoder decoder;
    OpenedItem item;
    if (decoder.Open(device.c_str(), {}, item)) {
        GetVorbisTrackInfo(&decoder, info);
        std::vector<uint8_t> output(8192);
        int64_t reached = 0;
        // Divided first: a hostile granule position can make the length huge.
        int64_t durationMs = item.totalFrames / item.format.sampleRate * 1000;
        if (durationMs > 1)
            decoder.Seek(durationMs / 2, reached);
        for (int calls = 0; calls < 100000; ++calls) {
            int32_t written = 0;
            int result = decoder.Decode(output.data(), static_cast<int32_t>(output.size()), 4096, written);
            if (result != VorbisDecoded)
                break;
        }
        decoder.Rewind();
    }
    return 0;
}
