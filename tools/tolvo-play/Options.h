#pragma once
// tolvo-play's command line: the usage and help texts, the options a run is
// given, their parsing, the exit statuses and the one-line error report.

#include "audio/Effects.h"
#include "engine/SourceKind.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tolvo::play {

inline constexpr int ExitOk = 0;
inline constexpr int ExitUnplayable = 1;
inline constexpr int ExitUsage = 2;

inline constexpr const char* Usage = "usage: tolvo-play [--output FILE.wav] [--info] [--seek MS] [--length MS] "
                                     "[--no-gapless] [--replaygain off|track|album] [--eq DB,...] "
                                     "[--effect NAME[:VALUE...]] [--bass LEVEL] INPUT... | --help | --version";

extern const char* const Help;

struct EffectOption {
    int32_t number = 0; // EffectId
    EffectSettings settings;
};

struct Options {
    std::string output; // WAV file, empty for the sound device
    bool info = false;
    int32_t seekMs = 0;
    int32_t lengthMs = -1; // -1: to the end
    bool equalizerOn = false;
    EqualizerSettings equalizer;
    std::vector<EffectOption> effects;
    int32_t bassLevel = 0;
    bool gapless = true;
    int32_t replayGain = 0; // 0 off, 1 track, 2 album
    std::vector<std::string> inputs;
};

// Writes "tolvo-play: TEXT" as a line on stderr.
void PrintError(const std::string& text);

// Returns ExitOk, or ExitUsage with `error` set.
int ParseArguments(int argc, char** argv, Options& options, std::string& error);

} // namespace tolvo::play
