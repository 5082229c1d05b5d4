/*
 * Turns the command line into an Options record, checking each value as it is read. ParseArguments
 * walks the words once and hands the structured values to ParseEqualizer and ParseEffect, which
 * split them, check every number and convert them to the engine's own settings. Parsing stops at
 * the first mistake: the parsers print nothing but leave one line in `error`, and ParseArguments
 * returns the usage status. Options may be partly filled by then.
 */
#include "Options.h"

#include "audio/EffectsChain.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <string_view>
#include <system_error>

namespace tolvo::play {

// The text opens with a line break and ends without one, so its printer has to finish the last
// line. Ranges and defaults are written out by hand here and must be changed together with the
// checks in the parsers below.
const char* const Help = R"(
Plays each INPUT on the sound device. An INPUT is
  a file       MP3, MP2, Ogg Vorbis, WAV, or a format of a decoder plug-in
  a folder     its music, in the album screen's order (every music file
               below it, by path)
  a playlist   .m3u, .m3u8 or .pls: its entries in turn (files, folders,
               streams)
  a stream     internet radio at an http:// or https:// address (or a
               station playlist there), until its server ends it; the
               station's name and each title are shown as they are heard
  -            the audio arrives on stdin

  --output FILE.wav  write the PCM that would reach the sound device to a WAV
                     file instead, as fast as decoding allows (one input;
                     /dev/null decodes only)
  --info             print the format and tags as key: value lines (after a
                     "file: NAME" line each when there are several); play
                     nothing
  --seek MS          start at MS milliseconds
  --length MS        stop after MS milliseconds of audio, streams too
  --eq DB,...        the equaliser: ten band gains in dB (-20..20) from the
                     lowest band up, or eleven with the preamp first. The bands
                     shape MP3 and plug-ins with an equaliser of their own; the
                     preamp applies to every format
  --effect NAME[:VALUE...]
                     switch an effect on (the option may be repeated):
                       echo[:MS[:PERCENT]]   repeats that decay (100 ms, 20 %)
                       delay[:MS[:PERCENT]]  one delayed copy (100 ms, 20 %)
                       widen[:PERCENT]       wider stereo image (20 %)
                       flanger[:PERCENT]     a swept 6-8 ms comb (20 %)
                     MS is 1..5000, PERCENT 1..1000 (widen 1..100)
  --no-gapless       play the encoder's delay and padding of MP3 files too
                     (by default files whose tag records them play exactly
                     the samples that were encoded)
  --replaygain MODE  off (the default), track or album: scale each input by
                     the ReplayGain of its tags (ID3v2 TXXX frames, Vorbis
                     comments), lowered so that its peak does not clip
  --bass LEVEL       bass boost, 0 (off) to 20 (+7 dB at the low end, the
                     whole signal lowered by 0.4 dB a step)
  --help             this text
  --version          the version
  --                 every word after it is an input

Keys while playing on the sound device, when stdin is a terminal: space
pause and resume, q quit, left and right arrow seek 10 s back and forward,
n next input, p previous input, + and - volume. Ctrl-C goes on with the
next input; twice within a second it quits (at once if that takes longer
than a second).

Exit status: 0 success, 1 an input cannot be played, 2 usage error.)";

// Goes to stderr, which keeps messages out of the `key: value` lines on stdout. The text is passed
// as an argument and not as the format, so a '%' in a file name prints as it is.
void PrintError(const std::string& text) { std::fprintf(stderr, "tolvo-play: %s\n", text.c_str()); }

namespace {

bool ParseMilliseconds(std::string_view text, int32_t& out)
{
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is not part of the number, so the end has to be
    // compared too: "10s" would otherwise pass as 10. Empty text is an error as well.
    if (error != std::errc() || end != text.data() + text.size() || value < 0 || value > INT32_MAX)
        return false;
    out = static_cast<int32_t>(value);
    return true;
}

// Both bounds are allowed values, and `out` is left untouched on failure. A leading '+' is
// refused, since from_chars does not take one: a gain is "3", not "+3".
bool ParseInteger(std::string_view text, int32_t low, int32_t high, int32_t& out)
{
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return false;
    out = static_cast<int32_t>(value);
    return true;
}

// Returns at least one part, so callers may read parts[0]: empty text gives one empty part, and
// "a,,b" gives "a", "" and "b". The parts are views into `text` and must not outlive it.
std::vector<std::string_view> Split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    for (;;) {
        const size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        text.remove_prefix(at + 1);
    }
}

// Decibels as the equaliser's values: a band's 20 - v x 40 / 63 (31 is
// exactly 0 dB), the preamp slider's (31 - v) x 20 / 31.
int32_t BandValueFor(int32_t decibels)
{
    // Louder means a smaller value: 20 dB gives 0, and 10 dB gives 15.75, rounded to 16. Zero
    // needs its own case because the formula gives 31.5, which rounds to 32 and not to the exact
    // 31. At -20 dB the result is 63, which the clamp brings down to 62.
    return decibels == 0
        ? EqualizerUnity
        : std::clamp<int32_t>(static_cast<int32_t>(std::lround((20.0 - decibels) * 63.0 / 40.0)), 0, 62);
}

int32_t PreampValueFor(int32_t decibels)
{
    // Zero needs no special case here, as it lands on 31 exactly; 20 dB gives 0 and -20 dB gives
    // 62.
    return std::clamp<int32_t>(static_cast<int32_t>(std::lround(31.0 - decibels * 31.0 / 20.0)), 0, 62);
}

bool ParseEqualizer(std::string_view text, Options& options, std::string& error)
{
    const std::vector<std::string_view> parts = Split(text, ',');
    if (parts.size() != 10 && parts.size() != 11) {
        error = "--eq wants ten band gains in dB, or eleven with the preamp first, not \"" + std::string(text) + "\"";
        return false;
    }
    // The gains are collected first and stored only when all have passed, so a bad one leaves the
    // options as they were.
    std::vector<int32_t> decibels;
    for (std::string_view part : parts) {
        int32_t value = 0;
        if (!ParseInteger(part, -20, 20, value)) {
            error = "--eq gains are whole dB from -20 to 20, not \"" + std::string(part) + "\"";
            return false;
        }
        decibels.push_back(value);
    }
    const bool withPreamp = decibels.size() == 11;
    options.equalizerOn = true;
    // The bands always fill values[2] to values[11]. With eleven gains the first is the preamp, so
    // band 0 reads decibels[1]; with ten it reads decibels[0] and the preamp stays at unity.
    options.equalizer.values[0] = 1;
    options.equalizer.values[1] = withPreamp ? PreampValueFor(decibels[0]) : EqualizerUnity;
    for (int band = 0; band < 10; ++band)
        options.equalizer.values[2 + band] = BandValueFor(decibels[static_cast<size_t>(band + (withPreamp ? 1 : 0))]);
    return true;
}

bool ParseEffect(std::string_view text, Options& options, std::string& error)
{
    const std::vector<std::string_view> parts = Split(text, ':');
    // A timed effect takes a time and then a level; the others take a level only. `maxLevel` is
    // the highest percentage accepted.
    struct Kind {
        std::string_view name;
        EffectId id;
        bool timed;
        int32_t maxLevel;
    };
    constexpr Kind kinds[] = { { "echo", EffectId::Echo, true, 1000 }, { "delay", EffectId::Delay, true, 1000 },
        { "widen", EffectId::StereoWiden, false, 100 }, { "flanger", EffectId::Flanger, false, 1000 } };
    const Kind* kind = nullptr;
    for (const Kind& k : kinds)
        if (k.name == parts[0])
            kind = &k;
    if (kind == nullptr) {
        error = "--effect knows echo, delay, widen and flanger, not \"" + std::string(parts[0]) + "\"";
        return false;
    }
    // The name is a part too, hence the one added below: "echo:100:20" splits into three parts and
    // is the longest form echo allows.
    const size_t values = kind->timed ? 2 : 1;
    if (parts.size() > values + 1) {
        error = "--effect " + std::string(kind->name) + " takes at most " + std::to_string(values) + " values";
        return false;
    }
    EffectOption effect;
    effect.number = static_cast<int32_t>(kind->id);
    // Starts from the defaults, so values left out keep them: "echo:250" changes the time and
    // leaves the level alone.
    effect.settings = { 1, kind->timed ? DelayLine::DefaultTimeMs : 0, kind->timed ? DelayLine::DefaultLevel : 20 };
    for (size_t i = 1; i < parts.size(); ++i) {
        // The first value is a time only for timed effects; in "widen:50" it is the level. An
        // empty value is refused, so "echo::30" cannot be used to skip the time.
        const bool isTime = kind->timed && i == 1;
        int32_t& target = isTime ? effect.settings.timeMs : effect.settings.level;
        if (!ParseInteger(parts[i], 1, isTime ? DelayLine::MaxTimeMs : kind->maxLevel, target)) {
            // The 5000 in this message is spelled out, while the check uses DelayLine::MaxTimeMs;
            // a new limit has to be changed in both.
            error = "--effect " + std::string(kind->name) + ": \"" + std::string(parts[i]) + "\" is not "
                + (isTime ? "a time of 1 to 5000 ms" : "a level of 1 to " + std::to_string(kind->maxLevel) + " %");
            return false;
        }
    }
    // Appended only after every value has passed. Naming an effect twice adds two records, in
    // command line order; nothing is merged here.
    options.effects.push_back(effect);
    return true;
}

} // namespace

// Returns ExitOk, or ExitUsage with `error` set. Options and inputs may be mixed in any order, and
// a repeated option overrides the earlier one, except --effect, which adds up.
int ParseArguments(int argc, char** argv, Options& options, std::string& error)
{
    bool onlyInputs = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // The test for an empty word has to come before arg[0] is read. An empty word counts as an
        // input, and so does a lone "-", which stands for stdin.
        if (onlyInputs || arg.empty() || arg[0] != '-' || arg == "-") {
            options.inputs.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyInputs = true;
            continue;
        }
        // Takes the next word and moves `i` past it, so the loop does not read it again as an
        // option or input. The word is taken whatever it looks like, which lets "--eq" be followed
        // by a list that starts with "-3".
        auto value = [&](std::string_view name, std::string_view& out) {
            if (i + 1 >= argc) {
                error = std::string(name) + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string_view text;
        if (arg == "--info") {
            options.info = true;
        } else if (arg == "--no-gapless") {
            options.gapless = false;
        } else if (arg == "--replaygain") {
            if (!value(arg, text))
                return ExitUsage;
            constexpr std::string_view modes[] = { "off", "track", "album" };
            const auto found = std::find(std::begin(modes), std::end(modes), text);
            if (found == std::end(modes)) {
                error = "--replaygain wants off, track or album, not \"" + std::string(text) + "\"";
                return ExitUsage;
            }
            // The position in `modes` is the stored number: off is 0, track 1 and album 2.
            // Reordering the names would change what the option means.
            options.replayGain = static_cast<int32_t>(found - std::begin(modes));
        } else if (arg == "--output") {
            if (!value(arg, text))
                return ExitUsage;
            // An empty name is refused because an empty `output` means that the option was not
            // given, as the test after the loop reads it.
            if (text.empty()) {
                error = "--output needs a file name";
                return ExitUsage;
            }
            options.output = text;
        } else if (arg == "--seek" || arg == "--length") {
            if (!value(arg, text))
                return ExitUsage;
            int32_t ms = 0;
            if (!ParseMilliseconds(text, ms)) {
                error = std::string(arg) + " wants milliseconds (0 to 2147483647), not \"" + std::string(text) + "\"";
                return ExitUsage;
            }
            (arg == "--seek" ? options.seekMs : options.lengthMs) = ms;
        } else if (arg == "--eq") {
            if (!value(arg, text) || !ParseEqualizer(text, options, error))
                return ExitUsage;
        } else if (arg == "--effect") {
            if (!value(arg, text) || !ParseEffect(text, options, error))
                return ExitUsage;
        } else if (arg == "--bass") {
            if (!value(arg, text))
                return ExitUsage;
            if (!ParseInteger(text, 0, BassBoost::MaxLevel, options.bassLevel)) {
                error = "--bass wants a level from 0 to 20, not \"" + std::string(text) + "\"";
                return ExitUsage;
            }
        } else {
            error = "unknown option " + std::string(arg);
            return ExitUsage;
        }
    }
    // These checks wait until every word has been read, since inputs may come after the options.
    if (options.inputs.empty()) {
        error = "no input given";
        return ExitUsage;
    }
    // Counts the inputs as typed, before folders and playlists are expanded, so a single folder
    // passes here however many files it holds.
    if (!options.output.empty() && options.inputs.size() > 1) {
        error = "--output takes a single input";
        return ExitUsage;
    }
    return ExitOk;
}

} // namespace tolvo::play
