#include "StreamPlay.h"

#include "CountKeepingDevice.h"
#include "Interrupts.h"
#include "Printable.h"
#include "engine/Player.h"
#include "platform/MessageQueue.h"
#include "platform/Unicode.h"
#include "sources/Playlist.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <deque>

namespace tolvo::play {

bool IsUrl(std::string_view input) { return input.starts_with("http://") || input.starts_with("https://"); }

bool IsPlaylist(const std::string& input) { return PlaylistKindOf(FromUtf8(input)) != PlaylistKind::None; }

namespace {

// The stream an address names: the address itself, or the first stream of
// the station playlist it names. False with `error` set when there is none.
bool ResolveStream(const std::string& name, const std::string& input, std::u16string& url, std::string& error)
{
    const std::u16string wide = FromUtf8(input);
    const PlaylistKind kind = PlaylistKindOf(wide);
    if (kind == PlaylistKind::None) {
        url = wide;
        return true;
    }
    std::string text;
    if (!FetchPlaylist(wide, text, &SkipRequest())) {
        error = name + ": the playlist could not be fetched";
        return false;
    }
    if (!FirstPlaylistEntry(text, kind, wide, url)) {
        error = name + ": the playlist names no http:// or https:// stream";
        return false;
    }
    return true;
}

std::string StreamFailureText(const std::string& input, PlaybackFailure failure, CountKeepingDevice& output,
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

// The sound already handed to the output and not yet heard, in ms.
int64_t QueuedOutputMs(Player& player)
{
    BufferStatus buffers;
    player.GetBufferStatus(buffers);
    FormatSummary format;
    player.GetFormatInfo(format);
    const int64_t bytesPerSecond = int64_t(format.sampleRate) * format.channels * 2;
    return bytesPerSecond > 0 ? int64_t(buffers.outputQueued) * 1000 / bytesPerSecond : 0;
}

// What a stream shows while it plays: the station once, each new title,
// both made printable (they come from the server). On a terminal they share
// the status line; otherwise each is a line on stderr ("station: ...",
// "title: ..."). The stream client gives a title when its audio has been
// decoded; it is shown when that audio is heard, after what the output
// still holds.
class StreamDisplay {
public:
    using Clock = std::chrono::steady_clock;

    explicit StreamDisplay(bool statusLine)
        : onTerminal_(statusLine)
        , status_(statusLine)
    {
    }

    // `titleNotice`: the WM_PLAYER_STREAMTITLE of a new title, if one came.
    void Update(Player& player, const Message* titleNotice)
    {
        std::u16string name;
        if (station_.empty() && player.GetStationInfo(&name, nullptr, nullptr) && !name.empty()) {
            station_ = PrintableText(name);
            if (!onTerminal_)
                std::fprintf(stderr, "station: %s\n", station_.c_str());
        }
        // The title the notice tells of, not the current one: titles that
        // follow each other closely are each shown in turn.
        std::u16string title;
        if (titleNotice != nullptr
            && (player.GetStreamTitle(PayloadOf<StreamTitleMessage>(*titleNotice).sequence, title)
                || player.GetStreamTitle(title)))
            waiting_.push_back(
                { PrintableText(title), Clock::now() + std::chrono::milliseconds(QueuedOutputMs(player)) });
        ShowDue(Clock::now());
        std::string line = ClockText(player.GetPosition());
        if (!station_.empty())
            line += "  " + station_;
        if (!title_.empty())
            line += "  " + title_;
        status_.Show(line);
    }

    // How long until the next waiting title is heard; -1 without one.
    int32_t NextDueMs() const
    {
        if (waiting_.empty())
            return -1;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(waiting_.front().due - Clock::now());
        return static_cast<int32_t>(std::clamp<int64_t>(left.count() + 1, 0, INT32_MAX));
    }

    // The stream has ended: the titles still waiting are due.
    void Finish(Player& player)
    {
        for (Waiting& waiting : waiting_)
            waiting.due = Clock::now();
        Update(player, nullptr);
        status_.End();
    }

private:
    struct Waiting {
        std::string title;
        Clock::time_point due;
    };

    void ShowDue(Clock::time_point now)
    {
        while (!waiting_.empty() && waiting_.front().due <= now) {
            if (waiting_.front().title != title_) {
                title_ = waiting_.front().title;
                if (!onTerminal_)
                    std::fprintf(stderr, "title: %s\n", title_.c_str());
            }
            waiting_.pop_front();
        }
    }

    bool onTerminal_;
    StatusLine status_;
    std::string station_;
    std::string title_;
    std::deque<Waiting> waiting_;
};

// The sooner of two waits (-1: none).
int32_t SoonerWait(int32_t a, int32_t b) { return a < 0 ? b : b < 0 ? a : std::min(a, b); }

// Plays the open stream until it ends, fails, reaches the length limit (the
// decode thread ends it there), or a key or Ctrl-C ends it.
Step PlayStreamToEnd(Player& player, MessageQueue& queue, Controls& controls)
{
    PlayLoop loop(player, queue, controls, false);
    if (!loop.Start())
        return Step::Failed;
    StreamDisplay display(controls.statusLine);
    int32_t wait = StatusWaitMs(controls, 0, true);
    while (loop.Turn(wait)) {
        const std::optional<Message>& message = loop.LastMessage();
        display.Update(player, message && message->message == WM_PLAYER_STREAMTITLE ? &*message : nullptr);
        wait = SoonerWait(
            StatusWaitMs(controls, player.GetPosition(), player.GetState() == PlayerState::Playing && !loop.Asked()),
            display.NextDueMs());
    }
    // A title that came with the last audio is shown too.
    display.Finish(player);
    return loop.Result();
}

} // namespace

Step PlayStream(PlayContext& run, const std::string& name, const std::string& input)
{
    Player& player = run.player;
    const Options& options = run.options;
    if (options.info) {
        PrintError(name + ": --info reads files; a stream tells its station and titles while it plays");
        return Step::Failed;
    }
    if (options.seekMs > 0) {
        PrintError(name + ": a stream cannot seek");
        return Step::Failed;
    }
    std::u16string url;
    std::string error;
    if (!ResolveStream(name, input, url, error)) {
        if (TakeSkipRequest())
            return Step::Next; // Ctrl-C ended the playlist's fetch
        PrintError(error);
        return Step::Failed;
    }
    if (player.OpenUrl(url.c_str()) == 0) {
        PrintError(PrintableText(url)
            + ": not a stream address this player can use (http:// or https://, a host, "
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
        PrintError(StreamFailureText(name, failure, run.output, options, run.file));
    return step;
}

} // namespace tolvo::play
