#pragma once
// ReplayGain values from a track's tags: ID3v2 TXXX frames and Vorbis
// comments named REPLAYGAIN_TRACK_GAIN, REPLAYGAIN_TRACK_PEAK,
// REPLAYGAIN_ALBUM_GAIN and REPLAYGAIN_ALBUM_PEAK (names in any letter case),
// and the gain factor they ask for. Any thread; no state.
//
// A gain is text such as "-6.48 dB" (the unit optional, a '.' as the decimal
// point whatever the locale); a peak is the largest sample as a fraction of
// full scale ("0.988212"). A value that does not read as a number, or lies
// outside the ranges below, is ignored.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include <tremor/ivorbiscodec.h>

namespace tolvo {

inline constexpr double MaxReplayGainDb = 64.0; // |gain| beyond this is not a real value
inline constexpr double MaxReplayGainPeak = 16.0;

struct ReplayGainValues {
    std::optional<double> trackGainDb;
    std::optional<double> trackPeak;
    std::optional<double> albumGainDb;
    std::optional<double> albumPeak;

    bool Empty() const { return !trackGainDb && !albumGainDb; }
};

enum class ReplayGainMode : uint32_t { Off = 0, Track = 1, Album = 2 };

// Reads a gain ("-6.48 dB", "+1.5", "3") or a peak ("0.98"); false for
// anything else, or a value that is not finite.
bool ParseReplayGainNumber(std::string_view text, bool isGain, double& value);

// Takes one named value: a ReplayGain name sets its field, any other name is
// ignored. True when a field was set.
bool ApplyReplayGainField(std::string_view name, std::string_view value, ReplayGainValues& values);

// From an ID3v2 tag in memory (its header first): its TXXX frames (TXX in
// 2.2). False when none held a ReplayGain value.
bool ReadId3v2ReplayGain(const uint8_t* tag, size_t length, ReplayGainValues& values);

// From a Vorbis comment list. False when none held a ReplayGain value.
bool ReadVorbisReplayGain(const vorbis_comment& list, ReplayGainValues& values);

// From the ID3v2 tag at the start of the file at `path`. False when the file
// cannot be read, has no such tag or the tag holds no ReplayGain value.
bool ReadFileReplayGain(const char16_t* path, ReplayGainValues& values);

// The factor the samples are multiplied by in `mode`: 10^(gain / 20) of the
// mode's gain (album mode falls back to the track's values and track mode to
// the album's), lowered to 1 / peak when the peak is known and the gain
// would push it past full scale. 1 when off or without a gain.
double ReplayGainFactor(const ReplayGainValues& values, ReplayGainMode mode);

} // namespace tolvo
