// The MP3 byte parsers: frame headers at every offset, the VBR tag of any
// frame that parses, the ID3v2 size and the probe's decision.
#include "engine/mp3/Mp3Frame.h"
#include "engine/mp3/Mp3Scan.h"
#include "metadata/Id3.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tolvo;
    (void)LooksLikeMp3(data, size);
    (void)Id3v2TagSize(data, size);
    for (size_t i = 0; i + 4 <= size; ++i) {
        StreamFormat format;
        if (!ParseFrameHeader(ReadBigEndian32(data + i), format))
            continue;
        if (format.frameLength <= 0 || format.frameLength > MaxFrameLength || format.samplesPerFrame <= 0)
            std::abort();
        const size_t available = size - i < size_t(format.frameLength) ? size - i : size_t(format.frameLength);
        const VbrTag tag = ParseVbrTag(data + i, available, format);
        if (tag.kind != VbrTag::Kind::None && tag.frames == 0)
            std::abort();
    }
    return 0;
}
