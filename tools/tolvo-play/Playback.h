#pragma once
// What playing one input shares between files and streams: how the play
// ended, the run's controls and context, the loop that plays an open item,
// the status line's clock and end, and why playback failed.

#include "Options.h"
#include "engine/SourceKind.h"
#include "platform/Messages.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tolvo {
class MessageQueue;
class Player;
} // namespace tolvo

namespace tolvo::play {

class CountKeepingDevice;
class DeferredWavDevice;

// How the play of one input ended, and where the run goes from there.
enum class Step { Ended, Failed, Next, Previous, Quit };

// The run's state that the keys and the status line share.
struct Controls {
    bool keys = false; // keys act on playback
    bool statusLine = false; // stdout is a terminal
    size_t index = 0; // of the input playing
    size_t count = 1;
    int32_t volumePercent = 100;
    bool volumeChanged = false;
    bool namedInfo = false; // --info names each file (there are several)
};

// Where one input is played: the sink and the queue of the run, the options
// and the controls shared by every input.
struct PlayContext {
    Player& player;
    CountKeepingDevice& output;
    const DeferredWavDevice* file;
    MessageQueue& queue;
    const Options& options;
    Controls& controls;
};

// The loop that plays an open item: it waits for the player's messages, keys
// and signals, acts on the keys and signals, and stops the item when one ends
// it; the decode thread's Stopped ends the loop.
class PlayLoop {
public:
    PlayLoop(Player& player, MessageQueue& queue, Controls& controls, bool seekable);

    // Starts playback; false when the item does not play.
    bool Start();

    // Waits for the next message (the player's messages, keys and signals
    // wake it), at most `timeoutMs` (-1: no limit; the status line's next
    // change), and acts on it. False once the item has stopped.
    bool Turn(int32_t timeoutMs = -1);

    // The message of the last turn, if one came.
    const std::optional<Message>& LastMessage() const { return message_; }
    // True once a key or a signal has ended the item.
    bool Asked() const { return asked_.has_value(); }
    // How the item ended, once Turn has returned false.
    Step Result() const { return failed_ ? Step::Failed : asked_.value_or(Step::Ended); }

private:
    void ApplyWantedPause();

    Player& player_;
    MessageQueue& queue_;
    Controls& controls_;
    const bool seekable_;
    std::optional<Message> message_;
    std::optional<Step> asked_;
    bool failed_ = false;
    bool pauseWanted_ = false; // a pause key came while the player was starting
};

// A position as the status line shows it: M:SS, or H:MM:SS from an hour on.
std::string ClockText(int64_t ms);
// How long a play loop may sleep before the status line's clock changes:
// until the next whole second of `positionMs` while it moves, else for good
// (-1: only a message changes the line then).
int32_t StatusWaitMs(const Controls& controls, int64_t positionMs, bool moving);

// Columns of the terminal on stdout, 80 when it does not say.
size_t TerminalColumns();
// `text` cut to at most `columns` characters (UTF-8 code points).
std::string CutToColumns(const std::string& text, size_t columns);

// The line on the terminal that shows what plays: rewritten in place, and
// only when its text changes. Outside text in it must be made printable
// first (Printable.h).
class StatusLine {
public:
    explicit StatusLine(bool shown)
        : shown_(shown)
    {
    }
    // Shows `text` (cut to the terminal's width) when it differs from what
    // the line shows.
    void Show(const std::string& text);
    // Ends the line of an item that has stopped.
    void End();

private:
    bool shown_;
    std::string text_;
    bool drawn_ = false;
};

// Why playback of `input` failed, in one line.
std::string PlaybackFailureText(const std::string& input, PlaybackFailure failure, CountKeepingDevice& output,
    const Options& options, const DeferredWavDevice* file);

} // namespace tolvo::play
