// The Ogg stream decoder fed like network playback feeds it, with block and
// output sizes taken from the input, and the comments read after every call.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/vorbis/OggStreamDecoder.h"
#include "engine/vorbis/VorbisTags.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tolvo;
    if (size < 2)
        return 0;
    // First byte: block size (1..4096); second: output space (4..16384).
    const size_t blockBytes = 1 + (static_cast<size_t>(data[0]) * 4095) / 255;
    const int32_t outputSpace = 4 + static_cast<int32_t>(data[1]) * 64;
    data += 2;
    size -= 2;

    auto decoder = OggStreamDecoder::Create();
    if (!decoder)
        return 0;
    size_t at = 0;
    auto feed = [&] {
        size_t count = std::min({ blockBytes, size - at, static_cast<size_t>(decoder->InputSize()) });
        if (count)
            std::memcpy(decoder->InputArea(), data + at, count);
        decoder->SetInputSize(static_cast<int32_t>(count));
        at += count;
    };
    feed();
    decoder->Start();
    VorbisCommentFields fields;
    ReadOggStreamComments(*decoder, fields);
    std::vector<uint8_t> output(static_cast<size_t>(outputSpace));
    bool ended = false;
    for (int calls = 0; calls < 200000; ++calls) {
        if (decoder->InputSize() != 0) {
            if (ended)
                break;
            ended = at >= size;
            feed();
        }
        int32_t written = 0;
        int result = decoder->Decode(output.data(), outputSpace, written);
        if (written < 0 || written > outputSpace)
            __builtin_trap();
        decoder->Info();
        ReadOggStreamComments(*decoder, fields);
        if (result == OggDecodeError)
            break;
    }
    return 0;
}
