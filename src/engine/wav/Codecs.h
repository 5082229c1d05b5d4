#pragma once
// The built-in codecs of the conversion layer (see Acm.h), one suggest and
// create pair each, for the table and for tests and fuzz targets that drive
// one codec directly.

#include "engine/wav/Acm.h"

namespace tolvo {

bool SuggestLinearPcm(const WaveFormatEx& source, WaveFormatEx& pcm);
std::unique_ptr<BlockDecoder> CreateLinearPcm(const WaveFormatEx& source);

bool SuggestFloat(const WaveFormatEx& source, WaveFormatEx& pcm);
std::unique_ptr<BlockDecoder> CreateFloat(const WaveFormatEx& source);

bool SuggestG711(const WaveFormatEx& source, WaveFormatEx& pcm);
std::unique_ptr<BlockDecoder> CreateG711(const WaveFormatEx& source);

bool SuggestImaAdpcm(const WaveFormatEx& source, WaveFormatEx& pcm);
std::unique_ptr<BlockDecoder> CreateImaAdpcm(const WaveFormatEx& source);

bool SuggestMsAdpcm(const WaveFormatEx& source, WaveFormatEx& pcm);
std::unique_ptr<BlockDecoder> CreateMsAdpcm(const WaveFormatEx& source);

// One G.711 byte as a 16-bit sample.
int32_t ALawToLinear(uint8_t value);
int32_t MuLawToLinear(uint8_t value);

} // namespace tolvo
