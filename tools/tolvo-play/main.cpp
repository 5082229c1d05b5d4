// tolvo-play: the engine's terminal front end.
//
//   tolvo-play [--output FILE.wav] [--info] [--seek MS] [--length MS]
//              [--eq DB,...] [--effect NAME[:VALUE...]] [--bass LEVEL] INPUT...
//
// Plays each input through the same Player the program uses, either on the
// sound device (with a status line when stdout is a terminal: the title and
// artist or the file name, "n of N", elapsed / total; and keys when stdin is
// one) or into a WAV file that receives exactly the PCM that would reach the
// device. "-" reads an input from stdin. An
// input may be an internet radio stream (http:// or https://) or a station
// playlist (.pls, .m3u, .m3u8, a file or an address), whose first stream
// plays; the station's name and each new title are shown as they arrive.
// Exit status: 0 success, 1 an input cannot be played, 2 usage error.

#include "Terminal.h"
#include "engine/Player.h"
#include "engine/vorbis/VorbisTags.h"
#include "metadata/Id3.h"
#include "metadata/TextConvert.h"
#include "metadata/TrackInfo.h"
#include "platform/ByteOrder.h"
#include "platform/File.h"
#include "platform/MessageQueue.h"
#include "platform/Messages.h"
#include "platform/Paths.h"
#include "platform/Thread.h"
#include "platform/WaveOut.h"
#include "platform/backends/Backends.h"
#include "platform/sim/WaveOutSim.h"
#include "platform/sim/WaveOutWav.h"
#include "sources/Playlist.h"

#include "TolvoVersion.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <optional>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvo {
namespace {

constexpr int ExitOk = 0;
constexpr int ExitUnplayable = 1;
constexpr int ExitUsage = 2;

constexpr const char* Usage = "usage: tolvo-play [--output FILE.wav] [--info] [--seek MS] [--length MS] "
                              "[--replaygain off|track|album] [--eq DB,...] [--effect NAME[:VALUE...]] "
                              "[--bass LEVEL] INPUT...";

constexpr const char* Help = R"(
Plays each INPUT (a local file: MP3, MP2, Ogg Vorbis, WAV, or a format of a
decoder plug-in) on the sound device.

  --output FILE.wav  write the PCM that would reach the sound device to a WAV
                     file instead, as fast as decoding allows (one input)
  --info             print the format and tags as key: value lines; play nothing
  --seek MS          start at MS milliseconds
  --length MS        stop after MS milliseconds of audio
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
  -                  as an input: the audio arrives on stdin
  --bass LEVEL       bass boost, 0 (off) to 20 (+7 dB at the low end, the
                     whole signal lowered by 0.4 dB a step)
  --help             this text

Keys while playing on the sound device, when stdin is a terminal: space
pause and resume, q quit, left and right arrow seek 10 s back and forward,
n next input, p previous input, + and - volume. Ctrl-C goes on with the
next input; twice within a second it quits.

Exit status: 0 success, 1 an input cannot be played, 2 usage error.)";

// Ctrl-C once ends the input playing and goes on with the next; twice within
// a second stops playback and ends the run in order (exit 0, the WAV file
// complete). One more while that stop runs, or SIGTERM or SIGHUP, ends the
// program at once, whatever it is doing (the WAV file's header is valid at
// every moment); the terminal is restored and the copy of stdin removed on
// that path too.
std::atomic<bool> skipRequested { false };
std::atomic<bool> quitRequested { false };
std::atomic<int64_t> lastInterruptNs { 0 };
// Set by a Ctrl-C that asked for a skip, until the next input has started.
std::atomic<bool> interruptSkipPending { false };
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int64_t>::is_always_lock_free);
constexpr int64_t DoubleInterruptNs = 1'000'000'000;
// The file that holds what "-" read from stdin, for the signal handler.
char spoolPath[PATH_MAX] {};

[[noreturn]] void EndAtOnce(int signal)
{
    RestoreTerminalFromSignal();
    if (spoolPath[0] != 0)
        unlink(spoolPath);
    _exit(128 + signal);
}

int64_t MonotonicNs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// A second Ctrl-C quits when it comes while the first one's skip is still
// under way, or within a second of the next input starting (however long the
// skip took): that is what "twice" means to the person pressing it.
extern "C" void OnSignal(int signal)
{
    if (signal != SIGINT || quitRequested.load(std::memory_order_relaxed))
        EndAtOnce(signal);
    const int64_t ns = MonotonicNs();
    const int64_t last = lastInterruptNs.exchange(ns, std::memory_order_relaxed);
    if (interruptSkipPending.load(std::memory_order_relaxed) || (last != 0 && ns - last < DoubleInterruptNs)) {
        quitRequested.store(true, std::memory_order_relaxed);
    } else {
        interruptSkipPending.store(true, std::memory_order_relaxed);
        skipRequested.store(true, std::memory_order_relaxed);
    }
    InputWatcher::WakeFromSignal();
}

// The next input has started after a Ctrl-C's skip: the double-press window
// runs from here.
void RestartInterruptWindow()
{
    if (interruptSkipPending.exchange(false, std::memory_order_relaxed))
        lastInterruptNs.store(MonotonicNs(), std::memory_order_relaxed);
}

// How the play of one input ended, and where the run goes from there.
enum class Step { Ended, Failed, Next, Previous, Quit };

constexpr int32_t SeekStepMs = 10000;
constexpr int32_t VolumeStepPercent = 5;

// The run's state that the keys and the status line share.
struct Controls {
    bool keys = false;       // keys act on playback
    bool statusLine = false; // stdout is a terminal
    size_t index = 0;        // of the input playing
    size_t count = 1;
    int32_t volumePercent = 100;
    bool volumeChanged = false;
};

struct EffectOption {
    int32_t number = 0; // EffectId
    EffectSettings settings;
};

struct Options {
    std::string output;    // WAV file, empty for the sound device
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

void PrintError(const std::string& text)
{
    std::fprintf(stderr, "tolvo-play: %s\n", text.c_str());
}

bool ParseMilliseconds(std::string_view text, int32_t& out)
{
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0 || value > INT32_MAX)
        return false;
    out = static_cast<int32_t>(value);
    return true;
}

bool ParseInteger(std::string_view text, int32_t low, int32_t high, int32_t& out)
{
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return false;
    out = static_cast<int32_t>(value);
    return true;
}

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
    return decibels == 0 ? EqualizerUnity : std::clamp<int32_t>(static_cast<int32_t>(std::lround((20.0 - decibels) * 63.0 / 40.0)), 0, 62);
}

int32_t PreampValueFor(int32_t decibels)
{
    return std::clamp<int32_t>(static_cast<int32_t>(std::lround(31.0 - decibels * 31.0 / 20.0)), 0, 62);
}

bool ParseEqualizer(std::string_view text, Options& options, std::string& error)
{
    const std::vector<std::string_view> parts = Split(text, ',');
    if (parts.size() != 10 && parts.size() != 11) {
        error = "--eq wants ten band gains in dB, or eleven with the preamp first, not \"" + std::string(text) + "\"";
        return false;
    }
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
    options.equalizer.values[0] = 1;
    options.equalizer.values[1] = withPreamp ? PreampValueFor(decibels[0]) : EqualizerUnity;
    for (int band = 0; band < 10; ++band)
        options.equalizer.values[2 + band] = BandValueFor(decibels[static_cast<size_t>(band + (withPreamp ? 1 : 0))]);
    return true;
}

bool ParseEffect(std::string_view text, Options& options, std::string& error)
{
    const std::vector<std::string_view> parts = Split(text, ':');
    struct Kind {
        std::string_view name;
        EffectId id;
        bool timed;
        int32_t maxLevel;
    };
    constexpr Kind kinds[] = { { "echo", EffectId::Echo, true, 1000 }, { "delay", EffectId::Delay, true, 1000 },
                               { "widen", EffectId::StereoWiden, false, 100 },
                               { "flanger", EffectId::Flanger, false, 1000 } };
    const Kind* kind = nullptr;
    for (const Kind& k : kinds)
        if (k.name == parts[0])
            kind = &k;
    if (kind == nullptr) {
        error = "--effect knows echo, delay, widen and flanger, not \"" + std::string(parts[0]) + "\"";
        return false;
    }
    const size_t values = kind->timed ? 2 : 1;
    if (parts.size() > values + 1) {
        error = "--effect " + std::string(kind->name) + " takes at most " + std::to_string(values) + " values";
        return false;
    }
    EffectOption effect;
    effect.number = static_cast<int32_t>(kind->id);
    effect.settings = { 1, kind->timed ? DelayLine::DefaultTimeMs : 0, kind->timed ? DelayLine::DefaultLevel : 20 };
    for (size_t i = 1; i < parts.size(); ++i) {
        const bool isTime = kind->timed && i == 1;
        int32_t& target = isTime ? effect.settings.timeMs : effect.settings.level;
        if (!ParseInteger(parts[i], 1, isTime ? DelayLine::MaxTimeMs : kind->maxLevel, target)) {
            error = "--effect " + std::string(kind->name) + ": \"" + std::string(parts[i]) + "\" is not "
                + (isTime ? "a time of 1 to 5000 ms" : "a level of 1 to " + std::to_string(kind->maxLevel) + " %");
            return false;
        }
    }
    options.effects.push_back(effect);
    return true;
}

// Returns ExitOk, or ExitUsage with `error` set.
int ParseArguments(int argc, char** argv, Options& options, std::string& error)
{
    bool onlyInputs = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (onlyInputs || arg.empty() || arg[0] != '-' || arg == "-") {
            options.inputs.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyInputs = true;
            continue;
        }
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
            options.replayGain = static_cast<int32_t>(found - std::begin(modes));
        } else if (arg == "--output") {
            if (!value(arg, text))
                return ExitUsage;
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
    if (options.inputs.empty()) {
        error = "no input given";
        return ExitUsage;
    }
    if (!options.output.empty() && options.inputs.size() > 1) {
        error = "--output takes a single input";
        return ExitUsage;
    }
    return ExitOk;
}

bool IsUrl(std::string_view input)
{
    return input.starts_with("http://") || input.starts_with("https://");
}

// The device path of a host file name, or an error text.
bool ToDevicePath(const std::string& input, std::u16string& device, std::string& error)
{
    std::error_code code;
    const std::filesystem::path absolute = std::filesystem::absolute(input, code);
    if (code || !HostToDevicePath(absolute.lexically_normal().string(), device)) {
        error = input + ": cannot be named as a device path";
        return false;
    }
    return true;
}

// Why a file the player refused cannot be played.
std::string OpenFailure(const std::string& input, const std::u16string& device)
{
    File file;
    if (!file.Open(device))
        return input + ": " + ToUtf8(ErrorText(GetLastError()));
    if (file.Size() == 0)
        return input + ": empty file";
    return input + ": not a playable MP3 or Ogg Vorbis file";
}

std::string KindName(SourceKind kind)
{
    switch (kind) {
    case SourceKind::Mp3: return "mp3";
    case SourceKind::Vorbis: return "vorbis";
    case SourceKind::Wav: return "wav";
    case SourceKind::Plugin: return "plugin";
    case SourceKind::Stream: return "stream";
    case SourceKind::None: break;
    }
    return "none";
}

// Tag text for a `key: value` line: control characters are written as
// escapes (\n, \r, \t, \xHH, \u00HH), so no tag can end its line or forge
// another one.
std::string FieldText(const char16_t* text)
{
    std::u16string escaped;
    for (const char16_t* c = text; *c != 0; ++c) {
        const char16_t unit = *c;
        const bool c0 = unit < 0x20 || unit == 0x7F;
        const bool c1 = unit >= 0x80 && unit <= 0x9F;
        if (!c0 && !c1 && unit != 0x2028 && unit != 0x2029) {
            escaped.push_back(unit);
            continue;
        }
        char code[8];
        if (unit == u'\n')
            std::snprintf(code, sizeof code, "\\n");
        else if (unit == u'\r')
            std::snprintf(code, sizeof code, "\\r");
        else if (unit == u'\t')
            std::snprintf(code, sizeof code, "\\t");
        else if (c0)
            std::snprintf(code, sizeof code, "\\x%02X", unsigned(unit));
        else
            std::snprintf(code, sizeof code, "\\u%04X", unsigned(unit));
        for (const char* p = code; *p != 0; ++p)
            escaped.push_back(char16_t(*p));
    }
    return ToUtf8(escaped);
}

std::string NumberOrEmpty(uint32_t value)
{
    return value == 0 ? std::string() : std::to_string(value);
}

// The year, genre and comment beyond the track record: an MP3 file's ID3v2
// and ID3v1 frames, an Ogg Vorbis file's DATE. The record's own values come
// first; these fill only what it leaves empty.
TagDetails ReadDetails(Player& player, const std::u16string& device)
{
    TagDetails details;
    if (player.GetKind() == SourceKind::Mp3) {
        ReadId3Details(device.c_str(), details);
    } else if (player.GetKind() == SourceKind::Vorbis) {
        VorbisCommentFields fields;
        if (ReadVorbisFileComments(device, fields))
            details.year = LeadingNumber(fields.Get(VorbisField::Date));
    }
    return details;
}

void PrintInfo(Player& player, const std::u16string& device)
{
    FormatSummary format;
    player.GetFormatInfo(format);
    TrackInfo info {};
    player.GetTrackInfo(info);
    const TagDetails details = ReadDetails(player, device);
    if (info.year == 0)
        info.year = details.year;
    if (info.genre[0] == 0)
        std::copy(std::begin(details.genre), std::end(details.genre), info.genre);
    if (info.comment[0] == 0)
        std::copy(std::begin(details.comment), std::end(details.comment), info.comment);
    std::printf("kind: %s\n", KindName(player.GetKind()).c_str());
    std::printf("channels: %d\n", format.channels);
    std::printf("samplerate: %d\n", format.sampleRate);
    std::printf("bitrate: %d\n", format.bitrate);
    std::printf("duration_ms: %lld\n",
                static_cast<long long>(FramesToMs(player.GetDurationFrames(), format.sampleRate)));
    std::printf("title: %s\n", FieldText(info.title).c_str());
    std::printf("artist: %s\n", FieldText(info.artist).c_str());
    std::printf("album: %s\n", FieldText(info.album).c_str());
    std::printf("year: %s\n", NumberOrEmpty(info.year).c_str());
    std::printf("track: %s\n", NumberOrEmpty(info.trackNumber).c_str());
    std::printf("genre: %s\n", FieldText(info.genre).c_str());
    std::printf("comment: %s\n", FieldText(info.comment).c_str());
}

std::string ClockText(int64_t ms)
{
    const int64_t seconds = ms / 1000;
    char text[32];
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    return text;
}

// The WAV file of --output, created when the first item starts playing: an
// input that does not open leaves no file behind (and truncates none).
class DeferredWavDevice final : public WaveOutDevice {
public:
    explicit DeferredWavDevice(std::string path) : path_(std::move(path)) { }

    int32_t DeviceCount() override { return 1; }
    int32_t Open(const WaveFormat& format, WaveDoneCallback done, std::unique_ptr<WaveOutStream>& stream) override
    {
        if (!file_) {
            errno = 0;
            file_ = WavFileWaveOutDevice::Create(path_);
            if (!file_) {
                createError_ = errno != 0 ? errno : EIO;
                return WaveError;
            }
        }
        return file_->Open(format, std::move(done), stream);
    }

    // The error that kept the file from being created, 0 when none did.
    int CreateError() const { return createError_.load(); }

private:
    const std::string path_;
    std::unique_ptr<WavFileWaveOutDevice> file_; // decode thread, under the output's device lock
    std::atomic<int> createError_ { 0 };
};

// What a key or a signal asks of the item playing: a Step that ends it, or
// nothing (a pause, seek or volume step was done, or nothing was asked).
std::optional<Step> HandleControl(Player& player, const std::optional<Message>& message, Controls& controls,
                                  bool seekable)
{
    if (quitRequested.load(std::memory_order_relaxed))
        return Step::Quit;
    if (skipRequested.exchange(false, std::memory_order_relaxed))
        return Step::Next;
    if (!controls.keys || !message || message->message != WM_PLAY_KEY)
        return std::nullopt;
    switch (static_cast<Key>(message->wParam)) {
    case Key::Quit: return Step::Quit;
    case Key::Next: return Step::Next;
    case Key::Previous: return Step::Previous;
    case Key::Pause: player.Pause(); break;
    case Key::SeekForward:
        if (seekable)
            player.SeekForward(SeekStepMs);
        break;
    case Key::SeekBackward:
        if (seekable)
            player.SeekBackward(SeekStepMs);
        break;
    case Key::VolumeUp:
    case Key::VolumeDown: {
        const int32_t step = static_cast<Key>(message->wParam) == Key::VolumeUp ? VolumeStepPercent : -VolumeStepPercent;
        controls.volumePercent = std::clamp(controls.volumePercent + step, 0, 100);
        controls.volumeChanged = true;
        player.SetVolume(controls.volumePercent * 255 / 100);
        break;
    }
    }
    return std::nullopt;
}

// Columns of the terminal on stdout, 80 when it does not say.
size_t TerminalColumns()
{
    winsize size {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

// `text` cut to at most `columns` characters (UTF-8 code points).
std::string CutToColumns(const std::string& text, size_t columns)
{
    size_t points = 0;
    for (size_t at = 0; at < text.size(); ++at) {
        if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
            continue;
        if (points++ == columns)
            return text.substr(0, at);
    }
    return text;
}

// The status line: what plays, "n of N", elapsed / total, then the pause
// and a changed volume; the name is cut so that the line fits the terminal.
void ShowStatus(const std::string& name, const Controls& controls, int64_t positionMs, int64_t durationMs,
                bool paused)
{
    std::string rest = "  " + std::to_string(controls.index + 1) + " of " + std::to_string(controls.count) + "  "
        + ClockText(positionMs) + " / " + ClockText(durationMs);
    if (paused)
        rest += "  [paused]";
    if (controls.volumeChanged)
        rest += "  vol " + std::to_string(controls.volumePercent) + "%";
    const size_t columns = TerminalColumns();
    const size_t room = columns > rest.size() + 9 ? columns - rest.size() - 1 : 8;
    std::printf("\r%s%s\x1b[K", CutToColumns(name, room).c_str(), rest.c_str());
    std::fflush(stdout);
}

// The loop that plays an open item: it waits for the player's messages, keys
// and signals, hands them to HandleControl, and stops the item when a key or
// Ctrl-C ends it; the decode thread's Stopped ends the loop.
class PlayLoop {
public:
    PlayLoop(Player& player, MessageQueue& queue, Controls& controls, bool seekable)
        : player_(player), queue_(queue), controls_(controls), seekable_(seekable)
    {
    }

    // Starts playback; false when the item does not play.
    bool Start()
    {
        if (player_.Play() == 0)
            return false;
        RestartInterruptWindow();
        return true;
    }

    // Waits for the next message (woken by the player's messages, keys and
    // signals; the timeout only paces the status line) and acts on it. False
    // once the item has stopped.
    bool Turn()
    {
        message_ = queue_.Wait(200);
        if (message_ && message_->message == WM_PLAYER_STATE
            && static_cast<PlayerState>(message_->wParam) == PlayerState::Stopped) {
            failed_ = message_->lParam != 0 && !asked_;
            return false;
        }
        if (!asked_) {
            asked_ = HandleControl(player_, message_, controls_, seekable_);
            if (asked_)
                player_.Stop(); // the decode thread posts Stopped
        }
        return true;
    }

    // The message of the last turn, if one came.
    const std::optional<Message>& LastMessage() const { return message_; }
    // True once a key or a signal has ended the item.
    bool Asked() const { return asked_.has_value(); }
    // How the item ended, once Turn has returned false.
    Step Result() const { return failed_ ? Step::Failed : asked_.value_or(Step::Ended); }

private:
    Player& player_;
    MessageQueue& queue_;
    Controls& controls_;
    const bool seekable_;
    std::optional<Message> message_;
    std::optional<Step> asked_;
    bool failed_ = false;
};

// Ends the status line of an item that has stopped.
void EndStatusLine(const Controls& controls)
{
    if (controls.statusLine) {
        std::printf("\n");
        std::fflush(stdout);
    }
}

// Plays the open item to its end (or its length limit), or until a key or
// Ctrl-C ends it. The status line keeps the last position: `endMs` when the
// item played to its end.
Step PlayToEnd(Player& player, MessageQueue& queue, Controls& controls, const std::string& name, int64_t endMs)
{
    PlayLoop loop(player, queue, controls, true);
    if (!loop.Start())
        return Step::Failed;
    int64_t position = player.GetPosition();
    while (loop.Turn()) {
        if (!loop.Asked())
            position = player.GetPosition();
        if (controls.statusLine)
            ShowStatus(name, controls, position, player.GetDuration(), player.GetState() == PlayerState::Paused);
    }
    const Step step = loop.Result();
    if (controls.statusLine)
        ShowStatus(name, controls, step != Step::Ended ? position : endMs, endMs, false);
    EndStatusLine(controls);
    return step;
}

// Why playback of `input` failed, in one line.
std::string PlaybackFailureText(const std::string& input, PlaybackFailure failure, WaveOutDevice& output,
                                const Options& options, const DeferredWavDevice* file)
{
    const bool toFile = !options.output.empty();
    switch (failure) {
    case PlaybackFailure::OutputOpen:
        if (toFile && file != nullptr && file->CreateError() != 0)
            return options.output + ": cannot be written: " + ToUtf8(ErrorText(uint32_t(file->CreateError())));
        if (toFile)
            return options.output + ": cannot take the format of " + input;
        if (output.DeviceCount() <= 0)
            return input + ": no sound device available";
        return input + ": the sound device could not be opened for its format";
    case PlaybackFailure::OutputLost:
        if (toFile)
            return options.output + ": writing stopped (no space left on the disk, or a file size limit reached)";
        return input + ": the sound device went away during playback";
    case PlaybackFailure::Read: return input + ": the file could not be read";
    case PlaybackFailure::FormatChange:
        return input + ": playback ended where the file changes its sample rate or channels";
    case PlaybackFailure::Start: return input + ": the decoder could not be set up (out of memory)";
    case PlaybackFailure::Decode:
    case PlaybackFailure::None: break;
    }
    return input + ": the file is damaged and cannot be decoded on";
}

// ---- network streams -------------------------------------------------------

bool IsPlaylist(const std::string& input)
{
    return PlaylistKindOf(FromUtf8(input)) != PlaylistKind::None;
}

// The stream an input names: the address itself, or a playlist's first
// stream. False with `error` set when there is none.
bool ResolveStream(const std::string& input, std::u16string& url, std::string& error)
{
    const std::u16string wide = FromUtf8(input);
    const PlaylistKind kind = PlaylistKindOf(wide);
    if (kind == PlaylistKind::None) {
        url = wide;
        return true;
    }
    std::string text;
    if (IsUrl(input)) {
        if (!FetchPlaylist(wide, text, &skipRequested)) {
            error = input + ": the playlist could not be fetched";
            return false;
        }
    } else {
        std::ifstream in(input, std::ios::binary);
        if (!in) {
            error = input + ": cannot be opened";
            return false;
        }
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (!FirstPlaylistEntry(text, kind, IsUrl(input) ? std::u16string_view(wide) : std::u16string_view(), url)) {
        error = input + ": the playlist names no http:// or https:// stream";
        return false;
    }
    return true;
}

std::string StreamFailureText(const std::string& input, PlaybackFailure failure, WaveOutDevice& output,
                              const Options& options, const DeferredWavDevice* file)
{
    switch (failure) {
    case PlaybackFailure::Read:
        return input + ": the stream could not be reached, or it broke off and could not be reached again";
    case PlaybackFailure::Decode:
        return input + ": the stream is not MP3 or Ogg Vorbis audio, or it is damaged";
    case PlaybackFailure::FormatChange:
        return input + ": the stream changed its sample rate or channels";
    default:
        return PlaybackFailureText(input, failure, output, options, file);
    }
}

// What a stream shows while it plays: the station once, each new title.
// On a terminal they share the status line; otherwise each is a line on
// stderr ("station: ...", "title: ...").
class StreamDisplay {
public:
    explicit StreamDisplay(bool statusLine)
        : statusLine_(statusLine)
    {
    }
    void Update(Player& player, bool titleChanged)
    {
        std::u16string name;
        if (station_.empty() && player.GetStationInfo(&name, nullptr, nullptr) && !name.empty()) {
            station_ = ToUtf8(name);
            if (!statusLine_)
                std::fprintf(stderr, "station: %s\n", station_.c_str());
        }
        std::u16string title;
        if (titleChanged && player.GetStreamTitle(title) && ToUtf8(title) != title_) {
            title_ = ToUtf8(title);
            if (!statusLine_)
                std::fprintf(stderr, "title: %s\n", title_.c_str());
        }
        if (statusLine_) {
            std::string line = ClockText(player.GetPosition());
            if (!station_.empty())
                line += "  " + station_;
            if (!title_.empty())
                line += "  " + title_;
            // Clear the rest of the line: a shorter title follows a longer one.
            std::printf("\r%s\x1b[K", line.c_str());
            std::fflush(stdout);
        }
    }

private:
    bool statusLine_;
    std::string station_;
    std::string title_;
};

// Plays the open stream until it ends, fails, reaches the length limit (the
// decode thread ends it there), or a key or Ctrl-C ends it.
Step PlayStreamToEnd(Player& player, MessageQueue& queue, Controls& controls)
{
    PlayLoop loop(player, queue, controls, false);
    if (!loop.Start())
        return Step::Failed;
    StreamDisplay display(controls.statusLine);
    while (loop.Turn())
        display.Update(player, loop.LastMessage() && loop.LastMessage()->message == WM_PLAYER_STREAMTITLE);
    // A title that arrived with the last audio is shown too.
    display.Update(player, true);
    EndStatusLine(controls);
    return loop.Result();
}

// Where one input is played: the sink and the queue of the run, the options
// and the controls shared by every input.
struct PlayContext {
    Player& player;
    WaveOutDevice& output;
    const DeferredWavDevice* file;
    MessageQueue& queue;
    const Options& options;
    Controls& controls;
};

Step PlayStream(PlayContext& run, const std::string& input)
{
    Player& player = run.player;
    const Options& options = run.options;
    if (options.info) {
        PrintError(input + ": --info reads files; a stream tells its station and titles while it plays");
        return Step::Failed;
    }
    if (options.seekMs > 0) {
        PrintError(input + ": a stream cannot seek");
        return Step::Failed;
    }
    std::u16string url;
    std::string error;
    if (!ResolveStream(input, url, error)) {
        if (skipRequested.exchange(false, std::memory_order_relaxed))
            return Step::Next; // Ctrl-C ended the playlist's fetch
        PrintError(error);
        return Step::Failed;
    }
    if (player.OpenUrl(url.c_str()) == 0) {
        PrintError(ToUtf8(url) + ": not a stream address this player can use (http:// or https://, a host, "
                   "at most 259 characters, no spaces)");
        return Step::Failed;
    }
    player.SetFrameLimit(-1);
    player.SetTimeLimit(options.lengthMs);
    const Step step = PlayStreamToEnd(player, run.queue, run.controls);
    const PlaybackFailure failure = player.LastFailure();
    player.Close();
    player.SetTimeLimit(-1);
    if (step == Step::Failed)
        PrintError(StreamFailureText(input, failure, run.output, options, run.file));
    return step;
}

// What the status line names: the title (with the artist) from the tags,
// else the file's name.
std::string ItemName(Player& player, const std::string& input)
{
    TrackInfo info {};
    player.GetTrackInfo(info);
    if (info.title[0] != 0)
        return info.artist[0] != 0 ? ToUtf8(info.title) + " - " + ToUtf8(info.artist) : ToUtf8(info.title);
    if (input == "-")
        return "(stdin)";
    return std::filesystem::path(input).filename().string();
}

// Plays `input` (as the user named it) from the host file `path`.
Step PlayInput(PlayContext& run, const std::string& input, const std::string& path)
{
    Player& player = run.player;
    const Options& options = run.options;
    if (IsUrl(input) || IsPlaylist(input))
        return PlayStream(run, input);
    std::u16string device;
    std::string error;
    if (!ToDevicePath(path, device, error)) {
        PrintError(error);
        return Step::Failed;
    }
    if (player.Open(device.c_str()) == 0) {
        PrintError(OpenFailure(input, device));
        return Step::Failed;
    }
    if (options.info) {
        PrintInfo(player, device);
        player.Close();
        return Step::Ended;
    }
    if (options.seekMs > 0 && player.SeekTo(options.seekMs) == 0) {
        PrintError(input + ": cannot seek to " + std::to_string(options.seekMs) + " ms (the item lasts "
                   + std::to_string(player.GetDuration()) + " ms)");
        player.Close();
        return Step::Failed;
    }
    FormatSummary format;
    player.GetFormatInfo(format);
    // The audio of --length, cut on the sample frame.
    player.SetFrameLimit(options.lengthMs < 0 ? -1 : int64_t(options.lengthMs) * format.sampleRate / 1000);
    const int64_t duration = player.GetDuration();
    const int64_t endMs = options.lengthMs < 0 ? duration : std::min<int64_t>(duration, int64_t(options.seekMs) + options.lengthMs);
    const Step step = PlayToEnd(player, run.queue, run.controls, ItemName(player, input), endMs);
    const PlaybackFailure failure = player.LastFailure();
    player.Close();
    if (step == Step::Failed)
        PrintError(PlaybackFailureText(input, failure, run.output, options, run.file));
    return step;
}

// The copy of stdin that "-" plays: a temporary file, removed when this goes
// (and by the signal handler that ends the program at once).
class StdinSpool {
public:
    StdinSpool() = default;
    ~StdinSpool()
    {
        if (!path_.empty()) {
            spoolPath[0] = 0;
            unlink(path_.c_str());
        }
    }
    StdinSpool(const StdinSpool&) = delete;
    StdinSpool& operator=(const StdinSpool&) = delete;

    // Reads stdin to its end into the file. False with `error` set.
    bool Fill(std::string& error)
    {
        const char* folder = std::getenv("TMPDIR");
        std::string pattern = std::string(folder != nullptr && *folder != 0 ? folder : "/tmp") + "/tolvo-play-XXXXXX";
        if (pattern.size() >= sizeof spoolPath) {
            error = "-: TMPDIR is too long a path for the copy of stdin";
            return false;
        }
        const int fd = mkstemp(pattern.data());
        if (fd < 0) {
            error = "-: stdin cannot be copied to " + pattern + ": " + std::strerror(errno);
            return false;
        }
        path_ = pattern;
        std::memcpy(spoolPath, path_.c_str(), path_.size() + 1);
        const bool copied = Copy(STDIN_FILENO, fd, error);
        close(fd);
        return copied;
    }
    const std::string& Path() const { return path_; }

private:
    static bool Copy(int from, int to, std::string& error)
    {
        char block[65536];
        for (;;) {
            const ssize_t got = read(from, block, sizeof block);
            if (got == 0)
                return true;
            if (got < 0) {
                if (errno == EINTR && !quitRequested.load(std::memory_order_relaxed))
                    continue;
                error = std::string("-: stdin cannot be read: ") + std::strerror(errno);
                return false;
            }
            for (ssize_t done = 0; done < got;) {
                const ssize_t put = write(to, block + done, size_t(got - done));
                if (put < 0 && errno == EINTR)
                    continue;
                if (put <= 0) {
                    error = std::string("-: the copy of stdin cannot be written: ") + std::strerror(errno);
                    return false;
                }
                done += put;
            }
        }
    }

    std::string path_;
};

// The sound device (TOLVO_AUDIO names another backend, as for the
// program); without one, a simulated device with no outputs, so inputs are
// still checked and playing them reports the missing device.
std::unique_ptr<WaveOutDevice> SoundDevice()
{
    if (auto device = CreateWaveOutDeviceFromEnvironment())
        return device;
    auto none = std::make_unique<SimWaveOutDevice>();
    none->SetDeviceCount(0);
    return none;
}

// True when `a` and `b` name one existing file (the same device and inode,
// so hard links and other spellings of a path count too).
bool SameFile(const std::string& a, const std::string& b)
{
    struct stat first {};
    struct stat second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev
        && first.st_ino == second.st_ino;
}

int Run(int argc, char** argv)
{
    Options options;
    std::string error;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("%s\n%s\n", Usage, Help);
            return ExitOk;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::puts("tolvo-play " TOLVO_VERSION);
            return ExitOk;
        }
    }
    if (ParseArguments(argc, argv, options, error) != ExitOk) {
        PrintError(error + " (" + Usage + ")");
        return ExitUsage;
    }
    if (!options.output.empty()) {
        for (const std::string& input : options.inputs) {
            if (!IsUrl(input) && SameFile(input, options.output)) {
                PrintError("--output " + options.output + " is the input " + input + ": refusing to overwrite it");
                return ExitUsage;
            }
        }
    }

    // --info plays nothing: a simulated device stands in for the sound device.
    std::unique_ptr<WaveOutDevice> device;
    DeferredWavDevice* file = nullptr;
    if (options.info) {
        device = CreateWaveOutDevice("sim");
    } else if (options.output.empty()) {
        device = SoundDevice();
    } else {
        auto deferred = std::make_unique<DeferredWavDevice>(options.output);
        file = deferred.get();
        device = std::move(deferred);
    }
    if (!device) {
        PrintError("no sound device available");
        return ExitUnplayable;
    }
    std::unique_ptr<Player> player = Player::Create(*device);
    if (!player) {
        PrintError("the player cannot be created");
        return ExitUnplayable;
    }
    player->SetVolume(255);
    player->SetGapless(options.gapless);
    player->SetReplayGainMode(options.replayGain);
    if (!options.output.empty()) {
        // Writing a file runs as fast as decoding: no reason to raise the
        // decode thread above its neighbours.
        OutputConfig config;
        player->GetOutputConfig(config);
        config.playPriority = static_cast<int32_t>(ThreadPriority::Normal);
        player->SetOutputConfig(config);
    }
    if (options.equalizerOn)
        player->SetEqualizer(options.equalizer);
    for (const EffectOption& effect : options.effects)
        player->SetEffect(effect.number, effect.settings);
    player->SetBassLevel(options.bassLevel);
    MessageQueue queue;
    const WindowHandle window = queue.RegisterWindow();
    player->SetWindow(window);

    const bool fromStdin = std::find(options.inputs.begin(), options.inputs.end(), "-") != options.inputs.end();
    if (fromStdin && isatty(STDIN_FILENO)) {
        PrintError("-: stdin is a terminal, not audio (" + std::string(Usage) + ")");
        return ExitUsage;
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGHUP, OnSignal);
    // A write beyond a file size limit then fails (and is reported) instead
    // of killing the program.
    std::signal(SIGXFSZ, SIG_IGN);
    StdinSpool spool;
    if (fromStdin && !spool.Fill(error)) {
        PrintError(error);
        return ExitUnplayable;
    }

    Controls controls;
    controls.count = options.inputs.size();
    const bool onDevice = options.output.empty() && !options.info;
    controls.statusLine = onDevice && isatty(STDOUT_FILENO);
    // The keys: stdin is the terminal (not the audio of "-").
    std::optional<KeyTerminal> terminal;
    if (onDevice && !fromStdin && isatty(STDIN_FILENO))
        terminal.emplace(STDIN_FILENO);
    controls.keys = terminal && terminal->Active();
    InputWatcher watcher; // after the queue: it posts there until it is gone
    watcher.Start(window, controls.keys ? STDIN_FILENO : -1);

    PlayContext run { *player, *device, file, queue, options, controls };
    int status = ExitOk;
    for (size_t index = 0; index < options.inputs.size() && !quitRequested.load(std::memory_order_relaxed);) {
        const std::string& input = options.inputs[index];
        controls.index = index;
        const Step step = PlayInput(run, input, input == "-" ? spool.Path() : input);
        if (step == Step::Quit)
            break;
        if (step == Step::Failed)
            status = ExitUnplayable;
        if (step == Step::Previous)
            index = index > 0 ? index - 1 : 0;
        else
            ++index;
    }
    player->SetWindow(NoWindow);
    player.reset();
    device.reset(); // the WAV file is complete now
    return status;
}

} // namespace
} // namespace tolvo

int main(int argc, char** argv)
{
    return tolvo::Run(argc, argv);
}
