#include "FilePlay.h"

#include "Info.h"
#include "Printable.h"
#include "engine/Player.h"
#include "metadata/TrackInfo.h"
#include "platform/File.h"
#include "platform/Paths.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace tolvo::play {
namespace {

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
    return input + ": not an MP3, MP2, Ogg Vorbis or WAV file, nor a format of a decoder plug-in";
}

// The status line: what plays, "n of N", elapsed / total, then the pause
// and a changed volume; the name is cut so that the line fits the terminal.
std::string StatusText(
    const std::string& name, const Controls& controls, int64_t positionMs, int64_t durationMs, bool paused)
{
    std::string rest = "  " + std::to_string(controls.index + 1) + " of " + std::to_string(controls.count) + "  "
        + ClockText(positionMs) + " / " + ClockText(durationMs);
    if (paused)
        rest += "  [paused]";
    if (controls.volumeChanged)
        rest += "  vol " + std::to_string(controls.volumePercent) + "%";
    const size_t columns = TerminalColumns();
    const size_t room = columns > rest.size() + 9 ? columns - rest.size() - 1 : 8;
    return CutToColumns(name, room) + rest;
}

// Plays the open item to its end (or its length limit), or until a key or
// Ctrl-C ends it. The status line keeps the last position: `endMs` when the
// item played to its end.
Step PlayToEnd(Player& player, MessageQueue& queue, Controls& controls, const std::string& name, int64_t endMs)
{
    PlayLoop loop(player, queue, controls, true);
    if (!loop.Start())
        return Step::Failed;
    StatusLine status(controls.statusLine);
    int64_t position = player.GetPosition();
    int32_t wait = StatusWaitMs(controls, position, true);
    while (loop.Turn(wait)) {
        if (!loop.Asked())
            position = player.GetPosition();
        const PlayerState state = player.GetState();
        status.Show(StatusText(name, controls, position, player.GetDuration(), state == PlayerState::Paused));
        wait = StatusWaitMs(controls, position, state == PlayerState::Playing && !loop.Asked());
    }
    const Step step = loop.Result();
    status.Show(StatusText(name, controls, step != Step::Ended ? position : endMs, endMs, false));
    status.End();
    return step;
}

// What the status line names: the title (with the artist) from the tags,
// else the file's name.
std::string ItemName(Player& player, const std::string& input)
{
    TrackInfo info {};
    player.GetTrackInfo(info);
    if (info.title[0] != 0)
        return info.artist[0] != 0 ? PrintableText(info.title) + " - " + PrintableText(info.artist)
                                   : PrintableText(info.title);
    if (input == "-")
        return "(stdin)";
    return PrintableText(std::filesystem::path(input).filename().string());
}

} // namespace

Step PlayFile(PlayContext& run, const std::string& input, const std::string& path)
{
    Player& player = run.player;
    const Options& options = run.options;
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
        if (run.controls.namedInfo)
            std::printf("file: %s\n", PrintableText(input).c_str());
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
    const int64_t endMs
        = options.lengthMs < 0 ? duration : std::min<int64_t>(duration, int64_t(options.seekMs) + options.lengthMs);
    const Step step = PlayToEnd(player, run.queue, run.controls, ItemName(player, input), endMs);
    const PlaybackFailure failure = player.LastFailure();
    player.Close();
    if (step == Step::Failed)
        PrintError(PlaybackFailureText(input, failure, run.output, options, run.file));
    return step;
}

} // namespace tolvo::play
