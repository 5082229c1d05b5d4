#include "Playback.h"

#include "CountKeepingDevice.h"
#include "DeferredWavDevice.h"
#include "Interrupts.h"
#include "Terminal.h"
#include "audio/WaveOutput.h"
#include "engine/Player.h"
#include "platform/File.h"
#include "platform/MessageQueue.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <cstdio>

#include <sys/ioctl.h>
#include <unistd.h>

namespace tolvo::play {
namespace {

constexpr int32_t SeekStepMs = 10000;
constexpr int32_t VolumeStepPercent = 5;

// What a key or a signal asks of the item playing: a Step that ends it, or
// nothing (a pause, seek or volume step was done, or nothing was asked). The
// player ignores a pause while it starts, so a pause key then is kept in
// `pauseWanted` (a second one takes it back) for when it has started.
std::optional<Step> HandleControl(
    Player& player, const std::optional<Message>& message, Controls& controls, bool seekable, bool& pauseWanted)
{
    if (QuitRequested())
        return Step::Quit;
    if (TakeSkipRequest())
        return Step::Next;
    if (!controls.keys || !message || message->message != WM_PLAY_KEY)
        return std::nullopt;
    const Key key = PayloadOf<PlayKeyMessage>(*message).key;
    switch (key) {
    case Key::Quit:
        return Step::Quit;
    case Key::Next:
        return Step::Next;
    case Key::Previous:
        return Step::Previous;
    case Key::Pause:
        if (player.GetState() == PlayerState::Starting)
            pauseWanted = !pauseWanted;
        else
            player.Pause();
        break;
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
        const int32_t step = key == Key::VolumeUp ? VolumeStepPercent : -VolumeStepPercent;
        controls.volumePercent = std::clamp(controls.volumePercent + step, 0, 100);
        controls.volumeChanged = true;
        player.SetVolume(controls.volumePercent * MaxVolume / 100);
        break;
    }
    }
    return std::nullopt;
}

} // namespace

PlayLoop::PlayLoop(Player& player, MessageQueue& queue, Controls& controls, bool seekable)
    : player_(player)
    , queue_(queue)
    , controls_(controls)
    , seekable_(seekable)
{
}

bool PlayLoop::Start()
{
    if (player_.Play() == 0)
        return false;
    RestartInterruptWindow();
    return true;
}

bool PlayLoop::Turn(int32_t timeoutMs)
{
    message_ = queue_.Wait(timeoutMs);
    if (message_ && message_->message == WM_PLAYER_STATE) {
        const PlayerStateMessage change = PayloadOf<PlayerStateMessage>(*message_);
        if (change.state == PlayerState::Stopped) {
            failed_ = change.failed && !asked_;
            return false;
        }
    }
    if (!asked_) {
        asked_ = HandleControl(player_, message_, controls_, seekable_, pauseWanted_);
        if (asked_)
            player_.Stop(); // the decode thread posts Stopped
    }
    ApplyWantedPause();
    return true;
}

// The player has started (its Playing state wakes the loop): the pause
// asked for meanwhile is done now.
void PlayLoop::ApplyWantedPause()
{
    if (!pauseWanted_ || player_.GetState() == PlayerState::Starting)
        return;
    pauseWanted_ = false;
    if (!asked_ && player_.GetState() == PlayerState::Playing)
        player_.Pause();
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

int32_t StatusWaitMs(const Controls& controls, int64_t positionMs, bool moving)
{
    if (!controls.statusLine || !moving)
        return -1;
    // A little past the second, so that the clock has moved on when it is read.
    return static_cast<int32_t>(1000 - std::max<int64_t>(positionMs, 0) % 1000) + 5;
}

size_t TerminalColumns()
{
    winsize size {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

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

void StatusLine::Show(const std::string& text)
{
    if (!shown_)
        return;
    // One column stays free: a full line would wrap the cursor to the next.
    const size_t columns = TerminalColumns();
    const std::string cut = CutToColumns(text, columns > 1 ? columns - 1 : 1);
    if (drawn_ && cut == text_)
        return;
    text_ = cut;
    drawn_ = true;
    // Clear the rest of the line: a shorter text follows a longer one.
    std::printf("\r%s\x1b[K", text_.c_str());
    std::fflush(stdout);
}

void StatusLine::End()
{
    if (!shown_)
        return;
    std::printf("\n");
    std::fflush(stdout);
    drawn_ = false;
    text_.clear();
}

std::string PlaybackFailureText(const std::string& input, PlaybackFailure failure, CountKeepingDevice& output,
    const Options& options, const DeferredWavDevice* file)
{
    const bool toFile = !options.output.empty();
    switch (failure) {
    case PlaybackFailure::OutputOpen:
        if (toFile && file != nullptr && file->CreateError() != 0)
            return options.output + ": cannot be written: " + ToUtf8(ErrorText(uint32_t(file->CreateError())));
        if (toFile)
            return options.output + ": cannot take the format of " + input;
        if (output.LastCount() <= 0)
            return input + ": no sound device available";
        return input + ": the sound device could not be opened for its format";
    case PlaybackFailure::OutputLost:
        if (toFile)
            return options.output + ": writing stopped (no space left on the disk, or a file size limit reached)";
        return input + ": the sound device went away during playback";
    case PlaybackFailure::Read:
        return input + ": the file could not be read";
    case PlaybackFailure::FormatChange:
        return input + ": playback ended where the file changes its sample rate or channels";
    case PlaybackFailure::Start:
        return input + ": the decoder could not be set up (out of memory)";
    case PlaybackFailure::Decode:
    case PlaybackFailure::None:
        break;
    }
    return input + ": the file is damaged and cannot be decoded on";
}

} // namespace tolvo::play
