// tolvo-play: the engine's terminal front end.
//
//   tolvo-play [--output FILE.wav] [--info] [--seek MS] [--length MS] INPUT...
//
// Plays each input through the same Player the program uses, either on the
// sound device (with an elapsed/total line when stdout is a terminal) or into
// a WAV file that receives exactly the PCM that would reach the device.
// Exit status: 0 success, 1 an input cannot be played, 2 usage error.

#include "engine/Player.h"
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

#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace tolvo {
namespace {

constexpr int ExitOk = 0;
constexpr int ExitUnplayable = 1;
constexpr int ExitUsage = 2;

constexpr const char* Usage = "usage: tolvo-play [--output FILE.wav] [--info] [--seek MS] [--length MS] INPUT...";

std::atomic<bool> interrupted { false };

extern "C" void OnInterrupt(int)
{
    interrupted.store(true, std::memory_order_relaxed);
}

struct Options {
    std::string output;    // WAV file, empty for the sound device
    bool info = false;
    int32_t seekMs = 0;
    int32_t lengthMs = -1; // -1: to the end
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

std::string FieldText(const char16_t* text)
{
    return ToUtf8(std::u16string_view(text));
}

std::string NumberOrEmpty(uint32_t value)
{
    return value == 0 ? std::string() : std::to_string(value);
}

void PrintInfo(Player& player)
{
    FormatSummary format;
    player.GetFormatInfo(format);
    TrackInfo info {};
    player.GetTrackInfo(info);
    std::printf("kind: %s\n", KindName(player.GetKind()).c_str());
    std::printf("channels: %d\n", format.channels);
    std::printf("samplerate: %d\n", format.sampleRate);
    std::printf("bitrate: %d\n", format.bitrate);
    std::printf("duration_ms: %lld\n", static_cast<long long>(player.GetDurationFrames() * 1000
                                                              / std::max(format.sampleRate, 1)));
    std::printf("title: %s\n", FieldText(info.title).c_str());
    std::printf("artist: %s\n", FieldText(info.artist).c_str());
    std::printf("album: %s\n", FieldText(info.album).c_str());
    std::printf("year: %s\n", NumberOrEmpty(info.year).c_str());
    std::printf("track: %s\n", NumberOrEmpty(info.trackNumber).c_str());
    std::printf("genre: %s\n", FieldText(info.genre).c_str());
    std::printf("comment: %s\n", FieldText(info.comment).c_str());
}

// Cuts the WAV file's audio to at most `lengthMs` (the decode thread runs a
// little ahead of the stop). False when the file is not the WAV it should be.
bool LimitWavLength(const std::string& path, int64_t lengthMs)
{
    std::FILE* file = std::fopen(path.c_str(), "r+b");
    if (file == nullptr)
        return false;
    uint8_t header[12];
    bool ok = std::fread(header, 1, 12, file) == 12 && std::memcmp(header, "RIFF", 4) == 0
        && std::memcmp(header + 8, "WAVE", 4) == 0;
    uint32_t blockAlign = 0;
    uint32_t rate = 0;
    long offset = 12;
    while (ok) {
        uint8_t chunk[16];
        if (std::fseek(file, offset, SEEK_SET) != 0 || std::fread(chunk, 1, 8, file) != 8) {
            ok = false;
            break;
        }
        const uint32_t size = ReadLittleEndian32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16 || std::fread(chunk, 1, 16, file) != 16) {
                ok = false;
                break;
            }
            rate = ReadLittleEndian32(chunk + 4);
            blockAlign = ReadLittleEndian16(chunk + 12);
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (blockAlign == 0 || rate == 0) {
                ok = false;
                break;
            }
            const uint64_t limit = uint64_t(lengthMs) * rate / 1000 * blockAlign;
            if (size <= limit)
                break;
            const long dataStart = offset + 8;
            uint8_t field[4];
            WriteLittleEndian32(field, static_cast<uint32_t>(limit));
            ok = std::fseek(file, offset + 4, SEEK_SET) == 0 && std::fwrite(field, 1, 4, file) == 4;
            WriteLittleEndian32(field, static_cast<uint32_t>(dataStart + limit - 8));
            ok = ok && std::fseek(file, 4, SEEK_SET) == 0 && std::fwrite(field, 1, 4, file) == 4;
            ok = ok && std::fflush(file) == 0 && ::ftruncate(fileno(file), dataStart + static_cast<long>(limit)) == 0;
            break;
        }
        offset += 8 + static_cast<long>(size) + (size & 1);
    }
    return std::fclose(file) == 0 && ok;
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

// Plays the open item to its end, to the length limit or to Ctrl-C. Returns
// false when playback ended in an error.
bool PlayToEnd(Player& player, MessageQueue& queue, const Options& options, bool showProgress)
{
    // The seek lands on a frame, not always on the very millisecond asked.
    const int64_t endMs = options.lengthMs < 0 ? -1 : int64_t(player.GetPosition()) + options.lengthMs;
    if (player.Play() == 0)
        return false;
    bool failed = false;
    bool stopping = false;
    for (;;) {
        const auto message = queue.Wait(showProgress ? 200 : 5);
        if (message && message->message == WM_PLAYER_STATE
            && static_cast<PlayerState>(message->wParam) == PlayerState::Stopped) {
            failed = message->lParam != 0 && !stopping;
            break;
        }
        const int32_t position = player.GetPosition();
        if (!stopping && (interrupted.load(std::memory_order_relaxed) || (endMs >= 0 && position >= endMs))) {
            stopping = true;
            player.Stop(); // the decode thread posts Stopped
        }
        if (showProgress) {
            std::printf("\r%s / %s ", ClockText(position).c_str(), ClockText(player.GetDuration()).c_str());
            std::fflush(stdout);
        }
    }
    if (showProgress) {
        std::printf("\n");
        std::fflush(stdout);
    }
    return !failed;
}

int PlayInput(Player& player, WaveOutDevice& output, MessageQueue& queue, const std::string& input,
              const Options& options)
{
    if (IsUrl(input)) {
        PrintError(input + ": network streams are not supported by this build");
        return ExitUnplayable;
    }
    std::u16string device;
    std::string error;
    if (!ToDevicePath(input, device, error)) {
        PrintError(error);
        return ExitUnplayable;
    }
    if (player.Open(device.c_str()) == 0) {
        PrintError(OpenFailure(input, device));
        return ExitUnplayable;
    }
    if (options.info) {
        PrintInfo(player);
        player.Close();
        return ExitOk;
    }
    if (options.seekMs > 0 && player.SeekTo(options.seekMs) == 0) {
        PrintError(input + ": cannot seek to " + std::to_string(options.seekMs) + " ms (the item lasts "
                   + std::to_string(player.GetDuration()) + " ms)");
        player.Close();
        return ExitUnplayable;
    }
    const bool showProgress = options.output.empty() && isatty(STDOUT_FILENO);
    const bool played = PlayToEnd(player, queue, options, showProgress);
    player.Close();
    if (!played) {
        PrintError(input + (output.DeviceCount() <= 0 ? ": no sound device available"
                                                       : ": playback failed (the sound device could not be "
                                                         "opened or went away, or the file cannot be read)"));
        return ExitUnplayable;
    }
    return ExitOk;
}

// The sound device; without one, a simulated device with no outputs, so
// inputs are still checked and playing them reports the missing device.
std::unique_ptr<WaveOutDevice> SoundDevice()
{
    if (auto device = CreateWaveOutDevice("sdl"))
        return device;
    auto none = std::make_unique<SimWaveOutDevice>();
    none->SetDeviceCount(0);
    return none;
}

int Run(int argc, char** argv)
{
    Options options;
    std::string error;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("%s\n", Usage);
            return ExitOk;
        }
    }
    if (ParseArguments(argc, argv, options, error) != ExitOk) {
        PrintError(error + " (" + Usage + ")");
        return ExitUsage;
    }

    // --info plays nothing: a simulated device stands in for the sound device.
    std::unique_ptr<WaveOutDevice> device;
    if (options.info)
        device = CreateWaveOutDevice("sim");
    else if (options.output.empty())
        device = SoundDevice();
    else
        device = WavFileWaveOutDevice::Create(options.output);
    if (!device) {
        PrintError(options.output.empty() ? "no sound device available" : options.output + ": cannot be written");
        return ExitUnplayable;
    }
    std::unique_ptr<Player> player = Player::Create(*device);
    if (!player) {
        PrintError("the player cannot be created");
        return ExitUnplayable;
    }
    player->SetVolume(255);
    if (!options.output.empty()) {
        // Writing a file runs as fast as decoding: no reason to raise the
        // decode thread above its neighbours.
        OutputConfig config;
        player->GetOutputConfig(config);
        config.playPriority = static_cast<int32_t>(ThreadPriority::Normal);
        player->SetOutputConfig(config);
    }
    MessageQueue queue;
    const WindowHandle window = queue.RegisterWindow();
    player->SetWindow(window);

    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    int status = ExitOk;
    for (const std::string& input : options.inputs) {
        if (interrupted.load(std::memory_order_relaxed))
            break;
        const int result = PlayInput(*player, *device, queue, input, options);
        if (result != ExitOk)
            status = result;
    }
    player->SetWindow(NoWindow);
    player.reset();
    device.reset(); // the WAV file is complete now
    if (!options.output.empty() && options.lengthMs >= 0 && !LimitWavLength(options.output, options.lengthMs)) {
        PrintError(options.output + ": cannot be cut to the length asked");
        return ExitUnplayable;
    }
    return status;
}

} // namespace
} // namespace tolvo

int main(int argc, char** argv)
{
    return tolvo::Run(argc, argv);
}
