#include "engine/Player.h"

#include "audio/WaveOutput.h"
#include "engine/Mp3Scan.h"
#include "engine/Mp3Source.h"
#include "engine/VorbisDecoder.h"
#include "engine/VorbisTags.h"
#include "metadata/Id3.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <exception>

namespace tolvo {

namespace {

constexpr int32_t MinBufferLengthMs = 10;
constexpr int32_t PreampSliderMax = 63;

int32_t ClampToInt32(int64_t value)
{
    return static_cast<int32_t>(std::clamp<int64_t>(value, 0, std::numeric_limits<int32_t>::max()));
}

// (int)(10^(((31 - slider) * 20 / 31) / 20) * 256): slider 0 is +20 dB, 31
// unity, 62 -20 dB.
int32_t PreampGainOf(int32_t slider)
{
    const double clamped = std::clamp(slider, 0, PreampSliderMax);
    const double decibels = (EqualizerUnity - clamped) * 20.0 / EqualizerUnity;
    return static_cast<int32_t>(std::pow(10.0, decibels / 20.0) * 256.0);
}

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

std::unique_ptr<Player> Player::CreateWithDecoder(WaveOutDevice& device, SourceKind kind,
                                                  std::unique_ptr<SourceDecoder> decoder)
{
    if (!decoder || kind == SourceKind::None)
        return nullptr;
    std::unique_ptr<Player> player = Create(device);
    if (player) {
        player->extra_ = std::move(decoder);
        player->extraKind_ = kind;
    }
    return player;
}

Player::Player(std::unique_ptr<WaveOutput> output)
    : output_(std::move(output))
    , mp3_(std::make_unique<Mp3Source>(file_, mp3Slot_))
    , vorbis_(std::make_unique<VorbisDecoder>())
{
    const OutputDefaults defaults = WaveOutput::Defaults();
    config_.bufferLengthMs = defaults.bufferLengthMs;
    config_.fadeIn = defaults.fadeIn ? 1 : 0;
    config_.feederMode = defaults.feederMode ? 1 : 0;
}

Player::~Player()
{
    Close();
    output_->CloseDevice();
}

// ---- state and notifications ----------------------------------------------

void Player::Post(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    const WindowHandle window = window_.load(std::memory_order_relaxed);
    if (window != NoWindow)
        PostMessage(window, message, wParam, lParam);
}

void Player::ChangeState(PlayerState state, intptr_t lParam)
{
    if (state_.exchange(state) != state)
        Post(WM_PLAYER_STATE, static_cast<uintptr_t>(state), lParam);
}

bool Player::ChangeStateFrom(PlayerState from, PlayerState to)
{
    if (!state_.compare_exchange_strong(from, to))
        return false;
    Post(WM_PLAYER_STATE, static_cast<uintptr_t>(to), 0);
    return true;
}

bool Player::IsIdle(const LockGuard& /*commandGuard*/)
{
    return GetState() == PlayerState::Stopped && (!thread_.Running() || threadFinished_);
}

bool Player::AllBuffersQueued()
{
    const int32_t count = output_->BufferCount();
    return count > 0 && output_->QueuedBuffers() >= count;
}

SourceDecoder* Player::DecoderOf(SourceKind kind)
{
    if (extra_ && kind == extraKind_)
        return extra_.get();
    switch (kind) {
    case SourceKind::Mp3: return mp3_.get();
    case SourceKind::Vorbis: return vorbis_.get();
    default: return nullptr;
    }
}

int32_t Player::FramesToMs(int64_t frames) const
{
    const int32_t rate = sampleRate_.load(std::memory_order_relaxed);
    if (rate <= 0 || frames <= 0)
        return 0;
    // frames * 1000 overflows only beyond 2^53 frames; split to stay exact.
    const int64_t seconds = frames / rate;
    const int64_t rest = frames % rate;
    return ClampToInt32(seconds * 1000 + rest * 1000 / rate);
}

// ---- opening and closing ---------------------------------------------------

int Player::Open(const char16_t* path)
{
    LockGuard guard(commandLock_);
    Close();
    atTrackStart_ = true;
    if (path == nullptr || *path == 0)
        return 0;

    OpenOptions options;
    {
        LockGuard settings(settingsLock_);
        options.fullMp3Scan = config_.fullMp3Scan != 0;
    }
    // The formats in the order they are offered the path; the first that
    // accepts it wins.
    const struct {
        SourceKind kind;
        SourceDecoder* decoder;
    } openers[] = {
        { extraKind_, extra_.get() },
        { SourceKind::Mp3, mp3_.get() },
        { SourceKind::Vorbis, vorbis_.get() },
    };
    for (const auto& opener : openers) {
        OpenedItem item;
        if (opener.decoder == nullptr || !opener.decoder->Open(path, options, item))
            continue;
        if (!IsPlayableFormat(item)) {
            opener.decoder->Close();
            continue;
        }
        format_ = item.format;
        bitsPerSample_ = item.bitsPerSample;
        sampleRate_ = item.format.sampleRate;
        totalFrames_ = item.totalFrames;
        path_ = path;
        kind_ = opener.kind;
        return 1;
    }
    return 0;
}

int Player::OpenUrl(const char16_t* /*url*/)
{
    LockGuard guard(commandLock_);
    Close();
    return 0; // no stream client in this build
}

void Player::Close()
{
    LockGuard guard(commandLock_);
    Stop();
    CloseAllKinds(guard);
    // Stop rewound the old item; nothing of that is left for the next one.
    seekPending_ = false;
    positionBase_ = 0;
    format_ = {};
    bitsPerSample_ = 16;
    sampleRate_ = 0;
    path_.clear();
    totalFrames_ = 0;
    kind_ = SourceKind::None;
}

void Player::CloseAllKinds(const LockGuard& /*commandGuard*/)
{
    LockGuard decode(decodeLock_);
    if (extra_)
        extra_->Close();
    mp3_->Close();
    vorbis_->Close();
}

// ---- playback commands -----------------------------------------------------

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
    threadFinished_ = false;
    try {
        thread_ = Thread([this] { DecodeThread(*this).Run(); });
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
        stopRequested_ = true;
        output_->Reset(); // releases a decode thread waiting for a free buffer
        thread_.Join();
    }
    positionBase_ = 0;
    writtenFrames_ = 0;
    endTrimmed_ = false;
    prebuffering_ = false;
    stopRequested_ = false;
    seekPending_ = false;
    SeekLocked(guard, 0);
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
            prebuffering_ = false;
        }
    } else if (GetState() == PlayerState::Paused) {
        if (AllBuffersQueued())
            output_->SetPaused(false);
        else
            prebuffering_ = true; // the decode thread resumes at the prebuffer threshold
        ChangeStateFrom(PlayerState::Paused, PlayerState::Playing);
    }
}

int Player::SeekTo(int32_t ms)
{
    LockGuard guard(commandLock_);
    return SeekLocked(guard, ms);
}

int Player::SeekLocked(const LockGuard& /*commandGuard*/, int32_t ms)
{
    LockGuard decode(decodeLock_);
    SourceDecoder* decoder = DecoderOf(GetKind());
    if (decoder == nullptr || sampleRate_ <= 0)
        return 0;
    const int64_t target = std::max(ms, 0);
    if (target >= GetDurationMsExact())
        return 0;
    int64_t frameReached = 0;
    const bool done = decoder->Seek(target, frameReached);
    if (done) {
        positionBase_ = std::max<int64_t>(frameReached, 0);
        seekPending_ = true;
        output_->Reset();
        writtenFrames_ = 0;
        endTrimmed_ = false;
        lowerPriority_ = true; // below normal until the output runs again
    }
    atTrackStart_ = positionBase_ == 0;
    return done ? 1 : 0;
}

int Player::SeekForward(int32_t ms)
{
    LockGuard guard(commandLock_);
    if (GetKind() == SourceKind::None)
        return 0;
    return SeekLocked(guard, ClampToInt32(int64_t(GetPosition()) + ms));
}

int Player::SeekBackward(int32_t ms)
{
    LockGuard guard(commandLock_);
    if (GetKind() == SourceKind::None)
        return 0;
    const int64_t target = int64_t(GetPosition()) - ms;
    return SeekLocked(guard, static_cast<int32_t>(std::clamp<int64_t>(target, 0, INT32_MAX)));
}

// ---- positions -------------------------------------------------------------

int64_t Player::GetDurationMsExact() const
{
    const int32_t rate = sampleRate_.load(std::memory_order_relaxed);
    const int64_t frames = totalFrames_.load(std::memory_order_relaxed);
    if (rate <= 0 || frames <= 0)
        return 0;
    return frames / rate * 1000 + frames % rate * 1000 / rate;
}

int64_t Player::GetDurationFrames()
{
    return GetKind() == SourceKind::None ? 0 : totalFrames_.load(std::memory_order_relaxed);
}

int32_t Player::GetDuration()
{
    return GetKind() == SourceKind::None ? 0 : FramesToMs(totalFrames_.load(std::memory_order_relaxed));
}

int64_t Player::GetPositionFrames()
{
    LockGuard guard(commandLock_);
    if (GetKind() == SourceKind::None)
        return 0;
    int64_t frames = positionBase_;
    if (GetState() != PlayerState::Stopped)
        frames += output_->PlayedFrames();
    return frames;
}

int32_t Player::GetPosition()
{
    return FramesToMs(GetPositionFrames());
}

// ---- tags and format -------------------------------------------------------

int Player::IsPlayable(const char16_t* path)
{
    if (path == nullptr)
        return 0;
    // The probes in the order they are asked (not the order of Open).
    using Probe = bool (*)(const char16_t*);
    const Probe probes[] = {
        IsMp3File,
        [](const char16_t* probed) { return IsVorbisFile(probed); },
    };
    for (Probe probe : probes) {
        if (probe(path))
            return 1;
    }
    return 0;
}

int Player::ReadFileTags(const char16_t* path, TrackInfo& info)
{
    if (path == nullptr)
        return 0;
    // Readers that decide by themselves whether the file is theirs (decoder
    // plug-ins, then Ogg Vorbis comments) come first; then the ID3 reader
    // decides for what the MP3 probe takes.
    if (ReadVorbisFileTrackInfo(path, info))
        return 1;
    if (IsMp3File(path))
        return ReadId3Tags(path, info) ? 1 : 0;
    return 0;
}

int Player::GetTrackInfo(TrackInfo& info)
{
    std::u16string path;
    SourceKind kind;
    {
        LockGuard guard(commandLock_);
        path = path_;
        kind = GetKind();
    }
    if (path.empty())
        return 0;
    bool found = false;
    bool id3Read = false;
    switch (kind) {
    case SourceKind::Mp3:
        found = ReadId3Tags(path.c_str(), info);
        id3Read = true;
        break;
    case SourceKind::Vorbis: {
        // The comments were read at open; Open and Close change them under this lock.
        LockGuard guard(commandLock_);
        found = GetVorbisTrackInfo(vorbis_.get(), info);
        break;
    }
    default: break;
    }
    // Any kind without tags of its own falls back to the ID3 reader.
    if (!found && !id3Read)
        found = ReadId3Tags(path.c_str(), info);
    return found ? 1 : 0;
}

void Player::GetFormatInfo(FormatSummary& out)
{
    LockGuard guard(commandLock_);
    if (GetKind() == SourceKind::None)
        return;
    out.version = format_.version;
    out.layer = format_.layer;
    out.channels = format_.channels;
    out.sampleRate = format_.sampleRate;
    out.bitrate = format_.bitrate;
    out.durationMs = GetDuration();
}

// ---- settings --------------------------------------------------------------

void Player::SetEqualizer(const EqualizerSettings& settings)
{
    {
        LockGuard guard(settingsLock_);
        equalizer_ = settings;
    }
    mp3Slot_.SetSettings(settings);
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
    if (config.bufferLengthMs < MinBufferLengthMs || config.bufferLengthMs > MaxBufferLengthMs)
        return 0;
    LockGuard settings(settingsLock_);
    if (config.bufferLengthMs != config_.bufferLengthMs || config.feederMode != config_.feederMode
        || config.fadeIn != config_.fadeIn) {
        output_->CloseDevice();
        if (!output_->Configure(config.bufferLengthMs, config.feederMode != 0, config.fadeIn != 0))
            return 0;
    }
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

void Player::SetLevelMeter(bool on)
{
    output_->SetLevelMeter(on);
}

bool Player::GetLevelMeter()
{
    return output_->LevelMeter();
}

void Player::ReleaseDevice()
{
    LockGuard guard(commandLock_);
    if (!IsIdle(guard))
        Stop();
    output_->CloseDevice();
}

void Player::GetBufferStatus(BufferStatus& out)
{
    output_->GetBufferStatus(out.outputCapacity, out.outputQueued);
    out.networkCapacity = 0;
    out.networkFilled = 0;
}

void Player::SetVolume(int32_t volume)
{
    output_->SetDeviceVolume(std::clamp(volume, 0, 255));
}

int32_t Player::GetVolume()
{
    return output_->GetDeviceVolume();
}

} // namespace tolvo
