#pragma once
// What the two Vorbis decoders (the file decoder and the stream decoder) tell
// about a logical stream, and which formats the engine accepts from them.

#include "audio/WaveOutput.h"

#include <cstdint>

#include <tremor/ivorbiscodec.h>

namespace tolvo {

// A copy of Tremor's vorbis_info for one logical stream.
struct VorbisStreamInfo {
    int32_t version = 0;
    int32_t channels = 0;
    int32_t sampleRate = 0; // Hz
    int32_t bitrateUpper = 0; // bit/s, as the encoder declared them (hints, may be 0 or -1)
    int32_t bitrateNominal = 0;
    int32_t bitrateLower = 0;
    int32_t bitrateWindow = 0;
};

// The engine, the effects and the output handle 1 or 2 channels; Vorbis allows
// up to 255 and any rate. Rates the output does not take are refused as well.
inline bool IsPlayableVorbisFormat(long channels, long sampleRate)
{
    return channels >= 1 && channels <= 2 && sampleRate >= WaveOutput::MinSampleRate
        && sampleRate <= WaveOutput::MaxSampleRate;
}

// Clamps Tremor's long fields into the 32-bit record.
inline int32_t ClampVorbisLong(long value)
{
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

inline VorbisStreamInfo ToStreamInfo(const vorbis_info& info)
{
    VorbisStreamInfo out;
    out.version = info.version;
    out.channels = info.channels;
    out.sampleRate = ClampVorbisLong(info.rate);
    out.bitrateUpper = ClampVorbisLong(info.bitrate_upper);
    out.bitrateNominal = ClampVorbisLong(info.bitrate_nominal);
    out.bitrateLower = ClampVorbisLong(info.bitrate_lower);
    out.bitrateWindow = ClampVorbisLong(info.bitrate_window);
    return out;
}

// Tremor's synthesis output has 9 more fractional bits than 16-bit PCM.
inline int16_t TremorSampleToPcm16(int32_t sample)
{
    int32_t value = sample >> 9;
    if (value > 32767)
        return 32767;
    if (value < -32768)
        return -32768;
    return static_cast<int16_t>(value);
}

} // namespace tolvo
