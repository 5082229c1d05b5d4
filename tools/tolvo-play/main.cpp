// tolvo-play: the engine's terminal front end.
//
//   tolvo-play [--output FILE.wav] [--info] [--seek MS] [--length MS]
//              [--eq DB,...] [--effect NAME[:VALUE...]] [--bass LEVEL] INPUT...
//
// Plays each input through the same Player the program uses, either on the
// sound device (with a status line when stdout is a terminal: the title and
// artist or the file name, "n of N", elapsed / total; and keys when stdin is
// one) or into a WAV file that receives exactly the PCM that would reach the
// device. "-" reads an input from stdin. An input may be a folder (its music
// plays in the album screen's order), a playlist (.pls, .m3u, .m3u8: a file
// plays its entries, an address its first stream), or an internet radio
// stream (http:// or https://), whose station name and titles are shown as
// they arrive.
// Exit status: 0 success, 1 an input cannot be played, 2 usage error.

#include "CountKeepingDevice.h"
#include "DeferredWavDevice.h"
#include "FilePlay.h"
#include "Inputs.h"
#include "Interrupts.h"
#include "Options.h"
#include "Playback.h"
#include "StreamPlay.h"
#include "Terminal.h"
#include "audio/WaveOutput.h"
#include "engine/Player.h"
#include "platform/MessageQueue.h"
#include "platform/Thread.h"
#include "platform/WaveOut.h"
#include "platform/backends/Backends.h"
#include "platform/sim/WaveOutSim.h"

#include "TolvoVersion.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace tolvo::play {
namespace {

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

Step PlayEntry(PlayContext& run, const Entry& entry)
{
    if (entry.stream)
        return PlayStream(run, entry.name, entry.source);
    return PlayFile(run, entry.name, entry.source);
}

int Run(int argc, char** argv)
{
    Options options;
    std::string error;
    // --help and --version win over any other argument, but not over names
    // after "--" (files called "--help").
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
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
    CountKeepingDevice output(std::move(device));
    std::unique_ptr<Player> player = Player::Create(output);
    if (!player) {
        PrintError("the player cannot be created");
        return ExitUnplayable;
    }
    player->SetVolume(MaxVolume);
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
    HandleSignals();
    StdinSpool spool;
    if (fromStdin && !spool.Fill(error)) {
        PrintError(error);
        return ExitUnplayable;
    }

    int refused = 0;
    const std::vector<Entry> entries = ExpandInputs(options.inputs, spool.Path(), refused);
    if (!options.output.empty()) {
        for (const Entry& entry : entries) {
            if (!entry.stream && SameFile(entry.source, options.output)) {
                PrintError("--output " + options.output + " is the input " + entry.name + ": refusing to overwrite it");
                return ExitUsage;
            }
        }
    }

    Controls controls;
    controls.count = entries.size();
    controls.namedInfo = options.info && entries.size() > 1;
    const bool onDevice = options.output.empty() && !options.info;
    controls.statusLine = onDevice && isatty(STDOUT_FILENO);
    // The keys: stdin is the terminal (not the audio of "-").
    std::optional<KeyTerminal> terminal;
    if (onDevice && !fromStdin && isatty(STDIN_FILENO))
        terminal.emplace(STDIN_FILENO);
    controls.keys = terminal && terminal->Active();
    InputWatcher watcher; // after the queue: it posts there until it is gone
    watcher.Start(window, controls.keys ? STDIN_FILENO : -1);

    PlayContext run { *player, output, file, queue, options, controls };
    int status = refused > 0 ? ExitUnplayable : ExitOk;
    for (size_t index = 0; index < entries.size() && !QuitRequested();) {
        controls.index = index;
        const Step step = PlayEntry(run, entries[index]);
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
    output.EndWaits(); // the player's end waits for an open under way: not for a silent server
    player.reset();
    return status; // the WAV file is complete once `output` goes, right after
}

} // namespace
} // namespace tolvo::play

int main(int argc, char** argv) { return tolvo::play::Run(argc, argv); }
