// The Ogg Vorbis file decoder and the comment reader by path on a file that
// holds the input: probe, open, tags, a seek and the whole decode.
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/VorbisDecoder.h"
#include "engine/VorbisTags.h"
#include "platform/Paths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tolvo;
    static const std::string host = [] {
        const char* folder = std::getenv("TMPDIR");
        return std::string(folder && *folder ? folder : "/tmp") + "/tolvo-vorbis-fuzz-" + std::to_string(getpid()) + ".ogg";
    }();
    std::FILE* file = std::fopen(host.c_str(), "wb");
    if (!file)
        return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    std::u16string device;
    if (!HostToDevicePath(host, device))
        return 0;

    IsVorbisFile(device);
    TrackInfo info {};
    ReadVorbisFileTrackInfo(device, info);
    VorbisDecoder decoder;
    OpenedItem item;
    if (decoder.Open(device.c_str(), {}, item)) {
        GetVorbisTrackInfo(&decoder, info);
        std::vector<uint8_t> output(8192);
        int64_t reached = 0;
        int64_t durationMs = item.totalFrames * 1000 / item.format.sampleRate;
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
    std::remove(host.c_str());
    return 0;
}
