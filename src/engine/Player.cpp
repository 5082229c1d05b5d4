/*
 * Plays one item at a time by handing it to a decode thread and steering that thread from the
 * command side. Open or OpenUrl closes the old item and records the new one, Play copies what
 * playback needs and starts the thread, and Stop raises a flag, wakes the thread and joins it
 * before rewinding. The commands that change the item or its playback hold commandLock_ and call
 * one another, so the same thread must be able to take it again. Queries about the item go without
 * it, reading atomics or the copy in item_.
 */
#include "engine/Player.h"

#include "audio/WaveOutput.h"
#include "engine/Formats.h"
#include "engine/stream/NetworkStream.h"
#include "metadata/Id3.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <thread>

namespace tolvo {

namespace {

constexpr int32_t PreampSliderMax = 63;

int32_t ClampToInt32(int64_t value)
{
    return static_cast<int32_t>(std::clamp<int64_t>(value, 0, std::numeric_limits<int32_t>::max()));
}

// (int)(10^(((31 - slider) * 20 / 31) / 20) * 256): slider 0 is +20 dB, 31
// unity, 62 -20 dB.
int32_t PreampGainOf(int32_t slider)
{
    // Slider 0 gives 10 * 256 = 2560, 31 gives 256 and 62 gives 25 (25.6 cut off). The clamp lets
    // 63 through as well, a little below -20 dB, which gives 23.
    const double clamped = std::clamp(slider, 0, PreampSliderMax);
    const double decibels = (EqualizerUnity - clamped) * 20.0 / EqualizerUnity;
    return static_cast<int32_t>(std::pow(10.0, decibels / 20.0) * 256.0);
}

// What Open demands of an item a decoder has accepted. A total of 0 frames passes, but then every
// seek on the item is refused, since no target lies below a duration of 0.
bool IsPlayableFormat(const OpenedItem& item)
{
    return item.format.channels >= 1 && item.format.channels <= 2 && item.format.sampleRate > 0
        && (item.bitsPerSample == 8 || item.bitsPerSample == 16) && item.totalFrames >= 0;
}

} // namespace

std::unique_ptr<Player> Player::Create(WaveOutDevice& device)
{
    auto output = WaveOutput::Create(device);
    if (!output)
        return nullptr;
    return std::unique_ptr<Player>(new Player(std::move(output)));
}

std::unique_ptr<Player> Player::CreateWithDecoder(
    WaveOutDevice& device, SourceKind kind, std::unique_ptr<SourceDecoder> decoder)
{
    if (!decoder || kind == SourceKind::None)
        return nullptr;
    std::unique_ptr<Player> player = Create(device);
    if (player)
        player->formats_.insert(player->formats_.begin(), Format { kind, std::move(decoder) });
    return player;
}

Player::Player(std::unique_ptr<WaveOutput> output)
    : output_(std::move(output))
{
    for (const FormatEntry& entry : BuiltInFormats()) {
        if (std::unique_ptr<SourceDecoder> decoder = entry.create())
            formats_.push_back(Format { entry.kind, std::move(decoder) });
    }
    // Streams are opened by address only (OpenUrl); a path never reaches them.
    if (auto stream = std::make_unique<NetworkStream>()) {
        // formats_ owns the stream; moving the unique_ptr into the vector leaves the object where
        // it is, so stream_ stays valid.
        stream_ = stream.get();
        stream_->Client().SetAbortFlag(&flags_.stopRequested);
        formats_.push_back(Format { SourceKind::Stream, std::move(stream) });
    }
    const OutputDefaults defaults = WaveOutput::Defaults();
    config_.bufferLengthMs = defaults.bufferLengthMs;
    config_.fadeIn = defaults.fadeIn ? 1 : 0;
    config_.feederMode = defaults.feederMode ? 1 : 0;
}

Player::~Player()
{
    // Close joins the decode thread, which uses this object through DecodeHost, before any member
    // is destroyed.
    Close();
    output_->CloseDevice();
}

// ---- state and notifications ----------------------------------------------

void Player::ChangeState(PlayerState state, bool failed)
{
    if (state_.exchange(state) != state)
        Post(PlayerStateMessage { state, failed });
}

// Levels that did not change are not posted again: with the meter off they
// never change, and every post wakes the window's thread for nothing.
void Player::PostLevels(int32_t left, int32_t right)
{
    // Casting through uint32_t keeps a negative left level from spreading its sign into the right
    // half. Left 1 and right 2 pack to 0x200000001.
    const int64_t levels
        = static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(right)) << 32 | static_cast<uint32_t>(left));
    if (postedLevels_.exchange(levels, std::memory_order_relaxed) != levels)
        Post(PlayerLevelsMessage { left, right });
}

void Player::SetWindow(WindowHandle window)
{
    window_.store(window, std::memory_order_relaxed);
    postedLevels_.store(NoLevelsPosted, std::memory_order_relaxed); // a new window hears the next levels
    if (stream_ != nullptr)
        stream_->Client().SetWindow(window);
}

void Player::FormatFound(const OpenedItem& item)
{
    // OpenUrl leaves a stream with rate 0 and an empty format, so its position in milliseconds
    // reads 0 until this call. format_ is not touched, because it belongs to the command side.
    sampleRate_ = item.format.sampleRate;
    std::lock_guard<std::mutex> itemGuard(itemLock_);
    item_.format = item.format;
}

void Player::RunFinished(PlaybackFailure failure)
{
    // The failure is stored before the finished flag, so whoever sees the thread finished can also
    // read why.
    lastFailure_ = failure;
    threadFinished_ = true;
}

bool Player::ChangeStateFrom(PlayerState from, PlayerState to)
{
    // Compare and exchange, so that a state the decode thread has set in the meantime, such as
    // Stopped, is kept instead of overwritten. A failed exchange changes only the local copy of
    // from.
    if (!state_.compare_exchange_strong(from, to))
        return false;
    Post(PlayerStateMessage { to, false });
    return true;
}

bool Player::IsIdle(const LockGuard& /*commandGuard*/)
{
    return GetState() == PlayerState::Stopped && (!thread_.Running() || threadFinished_);
}

bool Player::AllBuffersQueued()
{
    const int32_t count = output_->BufferCount();
    // With no buffers the answer is false, so a resume then goes through the prebuffer.
    return count > 0 && output_->QueuedBuffers() >= count;
}

SourceDecoder* Player::DecoderOf(SourceKind kind)
{
    for (const Format& format : formats_) {
        if (format.kind == kind)
            return format.decoder.get();
    }
    return nullptr;
}

int32_t Player::ClampedMs(int64_t frames) const
{
    return ClampToInt32(FramesToMs(frames, sampleRate_.load(std::memory_order_relaxed)));
}

// ---- opening and closing ---------------------------------------------------

int Player::Open(const char16_t* path)
{
    LockGuard guard(commandLock_);
    Close();
    flags_.atTrackStart = true;
    if (path == nullptr || *path == 0)
        return 0;

    OpenOptions options;
    {
        LockGuard settings(settingsLock_);
        options.fullMp3Scan = config_.fullMp3Scan != 0;
    }
    options.gapless = gapless_.load(std::memory_order_relaxed);
    // The first format that accepts the path wins.
    for (const Format& format : formats_) {
        OpenedItem item;
        if (!format.decoder->Open(path, options, item))
            continue;
        // A decoder may accept the file with a format that cannot be played here, say 24 bits or 6
        // channels; it is closed again and the next one is asked.
        if (!IsPlayableFormat(item)) {
            format.decoder->Close();
            continue;
        }
        ItemView view { path, format.kind, item.format, std::nullopt, item.formatName };
        TrackInfo tags {};
        if (format.decoder->OpenedTags(tags))
            view.tags = tags;
        format_ = item.format;
        bitsPerSample_ = item.bitsPerSample;
        sampleRate_ = item.format.sampleRate;
        totalFrames_ = item.totalFrames;
        replayGain_ = item.replayGain;
        if (replayGain_.Empty())
            ReadFileReplayGain(path, replayGain_);
        path_ = path;
        kind_ = format.kind;
        std::lock_guard<std::mutex> itemGuard(itemLock_);
        item_ = std::move(view);
        return 1;
    }
    return 0;
}

int Player::OpenUrl(const char16_t* url)
{
    LockGuard guard(commandLock_);
    Close();
    flags_.atTrackStart = true;
    if (stream_ == nullptr || url == nullptr || !stream_->OpenUrl(url))
        return 0;
    path_ = url;
    kind_ = SourceKind::Stream;
    std::lock_guard<std::mutex> itemGuard(itemLock_);
    item_ = ItemView { url, SourceKind::Stream, StreamFormat {}, std::nullopt, {} };
    return 1;
}

void Player::Close()
{
    LockGuard guard(commandLock_);
    // Stop has to come first: it joins the decode thread, which may still be using the decoder
    // that CloseAllKinds closes.
    Stop();
    CloseAllKinds(guard);
    {
        std::lock_guard<std::mutex> itemGuard(itemLock_);
        item_ = ItemView {};
    }
    // Stop rewound the old item; nothing of that is left for the next one.
    flags_.seekPending = false;
    flags_.positionBase = 0;
    format_ = {};
    bitsPerSample_ = 16;
    sampleRate_ = 0;
    path_.clear();
    totalFrames_ = 0;
    replayGain_ = {};
    kind_ = SourceKind::None;
}

void Player::CloseAllKinds(const LockGuard& /*commandGuard*/)
{
    LockGuard decode(decodeLock_);
    for (const Format& format : formats_)
        format.decoder->Close();
}

// ---- playback commands -----------------------------------------------------

int32_t Player::ReplayGainFixed() const
{
    const auto mode = static_cast<ReplayGainMode>(replayGainMode_.load(std::memory_order_relaxed));
    const double factor = ReplayGainFactor(replayGain_, mode);
    // The cap keeps the 16.16 value inside 32 bits: 32767 * 65536 = 2147418112, just under
    // INT32_MAX. A factor of 1 gives 65536.
    return static_cast<int32_t>(std::lround(std::min(factor, 32767.0) * ReplayGainUnity));
}

int Player::Play()
{
    LockGuard guard(commandLock_);
    if (GetKind() == SourceKind::None)
        return 0;
    const PlayerState state = GetState();
    if (state == PlayerState::Paused) {
        Pause();
        return 1;
    }
    if (state != PlayerState::Stopped)
        return 0;
    // A thread that exists but has not finished is just beginning (it has not
    // posted Starting yet): the item is already being started.
    if (thread_.Running() && !threadFinished_)
        return 0;
    thread_.Join();
    // Cleared before the thread starts: a very short run could otherwise set the flag first and
    // have it overwritten, and Play would refuse until the next Stop.
    threadFinished_ = false;
    postedLevels_.store(NoLevelsPosted, std::memory_order_relaxed); // each item posts its first levels
    try {
        const DecodeItem item { GetKind(), DecoderOf(GetKind()), format_.channels, format_.sampleRate, bitsPerSample_,
            totalFrames_.load(), frameLimit_.load(), timeLimitMs_.load(), ReplayGainFixed() };
        thread_ = Thread([this, item] { DecodeThread(static_cast<DecodeHost&>(*this), item).Run(); });
    } catch (const std::exception&) { // no thread (or no memory for it)
        threadFinished_ = true;
        return 0;
    }
    return 1;
}

void Player::Stop()
{
    LockGuard guard(commandLock_);
    if (thread_.Running()) {
        // The flag goes up before the two wake-ups, so a thread released from a network or buffer
        // wait finds it set. decodeLock_ must not be held here: the thread needs it for its decode
        // steps, and the join would never return.
        flags_.stopRequested = true;
        if (stream_ != nullptr)
            stream_->RequestStop(); // ends a connection attempt or a network wait now
        output_->Reset(); // releases a decode thread waiting for a free buffer
        thread_.Join();
    }
    flags_.positionBase = 0;
    flags_.writtenFrames = 0;
    flags_.endTrimmed = false;
    flags_.prebuffering = false;
    // Lowered only after the join, so the thread cannot miss it. The stream client holds the
    // flag's address too, and a raised flag would carry over into the next playback.
    flags_.stopRequested = false;
    flags_.seekPending = false;
    // Rewinds the decoder for the next Play. Where Seek refuses, as for a stream or an empty
    // player, the base stays at the 0 set above. A successful rewind raises seekPending again,
    // which Close clears.
    Seek(guard, 0);
}

void Player::Pause()
{
    LockGuard guard(commandLock_);
    const SourceKind kind = GetKind();
    if (kind == SourceKind::None || kind == SourceKind::Stream)
        return;
    LockGuard resume(resumeLock_);
    if (GetState() == PlayerState::Playing) {
        if (ChangeStateFrom(PlayerState::Playing, PlayerState::Paused)) {
            output_->SetPaused(true);
            flags_.prebuffering = false;
        }
    } else if (GetState() == PlayerState::Paused) {
        // With 10 buffers and all 10 queued, sound resumes here. With only 7 queued the output
        // stays paused and prebuffering is raised, although the state goes to Playing either way.
        if (AllBuffersQueued())
            output_->SetPaused(false);
        else
            flags_.prebuffering = true; // the decode thread resumes at the prebuffer threshold
        ChangeStateFrom(PlayerState::Paused, PlayerState::Playing);
    }
}

int Player::SeekTo(int32_t ms)
{
    LockGuard guard(commandLock_);
    return Seek(guard, ms);
}

int Player::Seek(const LockGuard& /*commandGuard*/, int32_t ms)
{
    // Keeps a decode step from running while the decoder moves and the output is emptied, which
    // would mix old audio with new.
    LockGuard decode(decodeLock_);
    SourceDecoder* decoder = DecoderOf(GetKind());
    // A stream has no positions to seek to, whatever its format could do.
    if (decoder == nullptr || GetKind() == SourceKind::Stream || sampleRate_ <= 0)
        return 0;
    const int64_t target = std::max(ms, 0);
    // The end itself is refused: with a duration of 180000 ms, 179999 passes and 180000 returns 0.
    if (target >= GetDurationMsExact())
        return 0;
    int64_t frameReached = 0;
    const bool done = decoder->Seek(target, frameReached);
    if (done) {
        // The counter is odd from here to the end of this block, so GetPositionFrames does not
        // pair the new base with the old played count.
        PositionChange change(positionChanges_);
        // The frame the decoder reports as reached, which need not be the one asked for.
        flags_.positionBase = std::max<int64_t>(frameReached, 0);
        flags_.seekPending = true;
        output_->Reset();
        flags_.writtenFrames = 0;
        flags_.endTrimmed = false;
        flags_.lowerPriority = true; // below normal until the output runs again
    }
    flags_.atTrackStart = flags_.positionBase == 0;
    return done ? 1 : 0;
}

int Player::SeekForward(int32_t ms)
{
    LockGuard guard(commandLock_);
    if (GetKind() == SourceKind::None)
        return 0;
    // The sum is made in 64 bits so that it cannot overflow. A jump past the end is refused by
    // Seek, not shortened: at 178000 of 180000 ms, 5000 forward returns 0 and the position stays.
    return Seek(guard, ClampToInt32(int64_t(GetPosition()) + ms));
}

int Player::SeekBackward(int32_t ms)
{
    LockGuard guard(commandLock_);
    if (GetKind() == SourceKind::None)
        return 0;
    const int64_t target = int64_t(GetPosition()) - ms;
    // Unlike the forward jump, this one stops at the edge: 3000 ms minus 5000 is -2000, which
    // becomes 0, the start.
    return Seek(guard, static_cast<int32_t>(std::clamp<int64_t>(target, 0, INT32_MAX)));
}

// ---- positions -------------------------------------------------------------

int64_t Player::GetDurationMsExact() const
{
    return FramesToMs(totalFrames_.load(std::memory_order_relaxed), sampleRate_.load(std::memory_order_relaxed));
}

int64_t Player::GetDurationFrames()
{
    return GetKind() == SourceKind::None ? 0 : totalFrames_.load(std::memory_order_relaxed);
}

int32_t Player::GetDuration()
{
    return GetKind() == SourceKind::None ? 0 : ClampedMs(totalFrames_.load(std::memory_order_relaxed));
}

// Without the command lock, which Open, Stop and the seeks hold across file
// reads and the sound device: the position base and the output's count are
// read as one pair, again while a seek changes them.
int64_t Player::GetPositionFrames()
{
    if (GetKind() == SourceKind::None)
        return 0;
    // An odd counter means a seek is in the middle of its change, and that attempt is spent on a
    // yield. The limit keeps a query from spinning without end behind a slow seek.
    for (int read = 0; read < 1000; ++read) {
        const uint32_t changes = positionChanges_.load(std::memory_order_acquire);
        if (changes % 2 != 0) {
            std::this_thread::yield();
            continue;
        }
        // With a base of 2646000 and 22050 frames played since, the result is 2668050, or 60500 ms
        // at 44100 Hz. While Stopped the played count is left out.
        int64_t frames = flags_.positionBase;
        if (GetState() != PlayerState::Stopped)
            frames += output_->PlayedFrames();
        // The fence keeps the reads above from moving past the second look at the counter; an
        // unchanged value then shows that no seek came between them.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (positionChanges_.load(std::memory_order_relaxed) == changes)
            return frames;
    }
    return flags_.positionBase; // a seek that takes long: where it goes
}

int32_t Player::GetPosition() { return ClampedMs(GetPositionFrames()); }

// ---- tags and format -------------------------------------------------------

int Player::IsPlayable(const char16_t* path)
{
    FormatProbe file(path);
    if (!file.IsOpen())
        return 0;
    for (const FormatEntry& entry : BuiltInFormats()) {
        if (entry.probe(file))
            return 1;
    }
    return 0;
}

int Player::ReadFileTags(const char16_t* path, TrackInfo& info)
{
    FormatProbe file(path);
    if (!file.IsOpen())
        return 0;
    for (const FormatEntry& entry : BuiltInFormats()) {
        const int result = entry.readTags(file, info);
        // A format that recognises the file ends the search even when it finds no tags, so no
        // later row reads the file as something else.
        if (result != NotThisFormat)
            return result == TagsRead ? 1 : 0;
    }
    return 0;
}

int Player::GetTrackInfo(TrackInfo& info)
{
    ItemView item;
    {
        std::lock_guard<std::mutex> itemGuard(itemLock_);
        item = item_;
    }
    if (item.path.empty() || item.kind == SourceKind::Stream) // a stream's texts: GetStationInfo
        return 0;
    if (item.tags) {
        info = *item.tags;
        return 1;
    }
    // Formats without tags of their own (MP3 among them) use the ID3 reader.
    return ReadId3Tags(item.path.c_str(), info) ? 1 : 0;
}

std::u16string Player::GetPath()
{
    std::lock_guard<std::mutex> itemGuard(itemLock_);
    return item_.path;
}

void Player::GetFormatInfo(FormatSummary& out)
{
    StreamFormat format;
    {
        std::lock_guard<std::mutex> itemGuard(itemLock_);
        if (item_.kind == SourceKind::None)
            return;
        format = item_.format;
        out.formatName = item_.formatName;
    }
    out.version = format.version;
    out.layer = format.layer;
    out.channels = format.channels;
    out.sampleRate = format.sampleRate;
    out.bitrate = format.bitrate;
    out.durationMs = GetDuration();
}

// ---- settings --------------------------------------------------------------

void Player::SetEqualizer(const EqualizerSettings& settings)
{
    {
        LockGuard guard(settingsLock_);
        equalizer_ = settings;
    }
    // Every decoder gets the settings, so one that opens an item later already has them.
    // settingsLock_ is released by then and is not held across calls into the decoders.
    for (const Format& format : formats_)
        format.decoder->SetEqualizer(settings);
    preampOn_ = settings.values[0] != 0;
    preampGain_ = PreampGainOf(settings.values[1]);
}

void Player::GetEqualizer(EqualizerSettings& out)
{
    LockGuard guard(settingsLock_);
    out = equalizer_;
}

int Player::SetOutputConfig(const OutputConfig& config)
{
    LockGuard guard(commandLock_);
    if (!IsIdle(guard))
        return 0;
    if (config.prebufferPercent < 0 || config.prebufferPercent > 100)
        return 0;
    if (config.bufferLengthMs < WaveOutput::MinBufferLengthMs || config.bufferLengthMs > WaveOutput::MaxBufferLengthMs)
        return 0;
    LockGuard settings(settingsLock_);
    // Only these three values are passed to Configure; a change of the prebuffer percent or of
    // fullMp3Scan leaves the device open.
    if (config.bufferLengthMs != config_.bufferLengthMs || config.feederMode != config_.feederMode
        || config.fadeIn != config_.fadeIn) {
        output_->CloseDevice();
        if (!output_->Configure(config.bufferLengthMs, config.feederMode != 0, config.fadeIn != 0))
            return 0;
    }
    // Stored last, so a refused Configure leaves the old values in config_.
    config_ = config;
    return 1;
}

void Player::GetOutputConfig(OutputConfig& out)
{
    LockGuard guard(settingsLock_);
    out = config_;
}

OutputConfig Player::Config()
{
    LockGuard guard(settingsLock_);
    return config_;
}

void Player::SetLevelMeter(bool on) { output_->SetLevelMeter(on); }

bool Player::GetLevelMeter() { return output_->LevelMeter(); }

void Player::ReleaseDevice()
{
    LockGuard guard(commandLock_);
    // IsIdle is also false for a thread that was started but has not begun, so Stop joins that one
    // too before the device is closed.
    if (!IsIdle(guard))
        Stop();
    output_->CloseDevice();
}

void Player::GetBufferStatus(BufferStatus& out)
{
    output_->GetBufferStatus(out.outputCapacity, out.outputQueued);
    out.networkCapacity = 0;
    out.networkFilled = 0;
    if (stream_ != nullptr) {
        uint32_t capacity = 0;
        uint32_t filled = 0;
        stream_->Client().GetFill(capacity, filled);
        out.networkCapacity = ClampToInt32(capacity);
        out.networkFilled = ClampToInt32(filled);
    }
}

// ---- network streams -------------------------------------------------------

int Player::GetStationInfo(std::u16string* name, std::u16string* genre, std::u16string* url)
{
    return stream_ != nullptr && stream_->Client().GetStationInfo(name, genre, url) ? 1 : 0;
}

int Player::GetStreamTitle(std::u16string& title)
{
    return stream_ != nullptr && stream_->Client().GetStreamTitle(title) ? 1 : 0;
}

int Player::GetStreamTitle(uint32_t sequence, std::u16string& title)
{
    return stream_ != nullptr && stream_->Client().GetStreamTitle(sequence, title) ? 1 : 0;
}

int Player::SetStreamConfig(const StreamConfig& config)
{
    if (stream_ == nullptr)
        return 0;
    HttpStream& client = stream_->Client();
    // The capacity goes first because a refusal must leave the other settings as they were. The
    // prebuffer is then held to the capacity in force: 100 asked with a capacity of 64 gives 64.
    if (!client.SetCapacity(config.capacity))
        return 0;
    client.SetPrebuffer(std::min(config.prebuffer, client.Capacity()));
    client.SetProxy(config.proxyOn != 0, config.proxy.c_str());
    client.SetUserAgent(config.userAgent.c_str());
    return 1;
}

void Player::GetStreamConfig(StreamConfig& out)
{
    if (stream_ == nullptr)
        return;
    HttpStream& client = stream_->Client();
    out.capacity = client.Capacity();
    out.prebuffer = client.Prebuffer();
    bool on = false;
    client.GetProxy(on, out.proxy);
    out.proxyOn = on ? 1 : 0;
    out.userAgent = client.UserAgent();
}

int32_t Player::GetStreamStatus() { return stream_ != nullptr ? stream_->Status() : 0; }

int32_t Player::GetStreamFill()
{
    // Idle or lower counts as empty, whatever the client still holds.
    if (stream_ == nullptr || stream_->Status() <= StreamIdle)
        return 0;
    return stream_->Client().FilledChunks();
}

void Player::SetVolume(int32_t volume) { output_->SetDeviceVolume(std::clamp(volume, 0, MaxVolume)); }

int32_t Player::GetVolume() { return output_->GetDeviceVolume(); }

} // namespace tolvo
