#pragma once
// Reading the layout of a RIFF WAVE file: "RIFF", "WAVE", the chunks up to
// "fmt ", an optional "fact", and the first non-empty "data" chunk.
//
// What a hostile or broken file can do is bounded: the format chunk must be
// 16..65536 bytes, the format must have 1-2 channels, a rate and a block
// align (at most 4096 for playback), a data size past the end of the file is
// cut to the file, a "fact" count (read for compressed data only; linear PCM
// has its length in its data) is limited to what the data can hold, and
// every length is 64-bit.

#include "engine/wav/Acm.h"
#include "engine/wav/ByteInput.h"

#include <cstdint>

namespace tolvo {

inline constexpr int32_t MaxWavBlockAlign = 4096;

struct WavLayout {
    WaveFormatEx source; // the file's format
    WaveFormatEx pcm; // what the conversion gives: 1-2 channels, 8 or 16 bits
    int64_t dataStart = 0; // file offset of the first audio byte
    int64_t dataSize = 0; // audio bytes, never past the end of the file
    int64_t totalFrames = 0; // length in sample frames
    bool hasFact = false; // totalFrames came from a "fact" chunk
    // 8- or 16-bit PCM: the data is the output's PCM as it is.
    bool direct = false;
};

// 1 with `out` filled when `input` is a WAV file that a codec of `codecs`
// plays; 0 otherwise (not RIFF/WAVE, no or a bad format chunk, a format no
// codec decodes, a block align above 4096, no non-empty data chunk, or a
// read error). Reads from the start of `input`.
int ReadWavLayout(ByteInput& input, CodecTable codecs, WavLayout& out);

} // namespace tolvo
