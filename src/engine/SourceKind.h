#pragma once
// Small values shared by the Player, the decode thread and the format decoders.

#include "metadata/ReplayGain.h"

#include <cstdint>

namespace tolvo {

// What the player has open.
enum class SourceKind : int32_t {
    None = 0, // nothing open
    Mp3 = 1,
    Vorbis = 2, // Ogg Vorbis file
    Wav = 3,
    Plugin = 4, // a file decoded by a decoder plug-in
    Stream = 5, // network stream, whatever its codec
};

enum class PlayerState : int32_t {
    Stopped = 0,
    Playing = 1,
    Paused = 2,
    Starting = 3, // the decode thread runs but the output is not open yet
};

// Why the last playback ended with an error (the Stopped notification's
// lParam 1), for front ends that name the cause.
enum class PlaybackFailure : int32_t {
    None = 0,
    OutputOpen = 1, // the output could not be opened for the item's format
    OutputLost = 2, // the output went away or refused audio mid-item
    Read = 3, // the source could not be read
    Decode = 4, // the data is damaged or cannot be decoded
    FormatChange = 5, // the item changed its channels or sample rate mid-way
    Start = 6, // the decoder for the item could not be set up
};

// Output behaviour, seven values in this order.
struct OutputConfig {
    int32_t playPriority = 2; // priority (0 highest .. 7) once the output runs
    int32_t bufferLengthMs = 500; // audio the output's buffers hold, 10 .. 10000 ms
    int32_t prebufferPercent = 50; // of the buffer length, queued before the output (re)starts
    int32_t fullMp3Scan = 0; // measure MP3 files by walking every frame
    int32_t fadeIn = 0; // ramp the volume up after every output reset
    int32_t skipSilence = 0; // cut leading and trailing silence
    int32_t feederMode = 0; // output through the feeder thread, device kept open
};

// The open item's format. MP3 fills every field; other formats fill channels,
// sample rate and bitrate and leave the MPEG-only words 0.
struct StreamFormat {
    int32_t version = 0; // MPEG version index: 1 MPEG-1, 2 MPEG-2, 3 MPEG-2.5
    int32_t layer = 0; // MPEG layer 1..3
    int32_t channels = 0; // 1 or 2
    int32_t sampleRate = 0; // Hz
    int32_t bitrate = 0; // kbit/s, 0 when unknown
    int32_t frameLength = 0; // bytes (MP3: average frame length, used by the seek)
    int32_t samplesPerFrame = 0; // MP3 only
};

// Milliseconds of `frames` sample frames at `sampleRate`, truncated; 0 for
// no frames or no rate. Exact for every 64-bit count (no frames * 1000
// overflow) and saturated at INT64_MAX.
constexpr int64_t FramesToMs(int64_t frames, int32_t sampleRate)
{
    if (sampleRate <= 0 || frames <= 0)
        return 0;
    const int64_t seconds = frames / sampleRate;
    const int64_t rest = frames % sampleRate; // rest * 1000 < 2^31 * 1000: no overflow
    if (seconds > (INT64_MAX - 999) / 1000)
        return INT64_MAX;
    return seconds * 1000 + rest * 1000 / sampleRate;
}

// Equaliser values as the user interface exchanges them: [0] on (non-zero) or
// off, [1] preamp, [2..11] bands 0..9. 31 is 0 dB.
inline constexpr int EqualizerValueCount = 12;
inline constexpr int32_t EqualizerUnity = 31;
struct EqualizerSettings {
    int32_t values[EqualizerValueCount]
        = { 0, EqualizerUnity, EqualizerUnity, EqualizerUnity, EqualizerUnity, EqualizerUnity, EqualizerUnity,
              EqualizerUnity, EqualizerUnity, EqualizerUnity, EqualizerUnity, EqualizerUnity };
};

// What a format's opener fills for the item it accepted.
struct OpenedItem {
    StreamFormat format;
    int64_t totalFrames = 0; // length in sample frames, 0 when it cannot be told
    int32_t bitsPerSample = 16; // of the PCM the format hands on: 16, or 8 (unsigned) for WAV
    ReplayGainValues replayGain; // from the tags the format reads at open (Vorbis comments)
    // The name of a format beyond the built-in kinds ("FLAC", "Opus": what a
    // decoder plug-in calls it); empty for the built-in ones.
    char formatName[32] {};
};

} // namespace tolvo
