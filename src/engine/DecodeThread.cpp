#include "engine/DecodeThread.h"

#include "audio/EffectsChain.h"
#include "audio/WaveOutput.h"
#include "platform/Messages.h"
#include "platform/Pcm.h"
#include "platform/Thread.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace tolvo {

namespace {

void SleepOneMs() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

ThreadPriority PlayPriorityOf(int32_t value) { return static_cast<ThreadPriority>(std::clamp(value, 0, 7)); }

} // namespace

DecodeThread::DecodeThread(DecodeHost& host, const DecodeItem& item)
    : host_(host)
    , flags_(host.Flags())
    , output_(host.Output())
    , effects_(host.Effects())
    , item_(item)
{
}

// ---- thread entry ----------------------------------------------------------

void DecodeThread::Run()
{
    host_.ChangeState(PlayerState::Starting, false);
    if (!Prepare() || !StartOutput()) {
        // A stop that ended the start is no failure of the item.
        FinishPlayback(false, !flags_.stopRequested);
        return;
    }
    host_.ChangeState(PlayerState::Playing, false);
    SourceDecoder* decoder = item_.decoder;
    for (;;) {
        int result = decoder != nullptr ? RunDecodeLoop(*this, *decoder) : LoopError;
        if (flags_.outputFailed) {
            result = LoopError; // the device went away: the loop saw it as a stop
            failure_ = PlaybackFailure::OutputLost;
        } else if (result == LoopError && failure_ == PlaybackFailure::None) {
            failure_ = PlaybackFailure::Decode;
        }
        if (result == LoopStopped) {
            FinishPlayback(false, false);
            return;
        }
        if (result != LoopEnded) {
            FinishPlayback(false, true);
            return;
        }
        if (FinishPlayback(true, false))
            return;
        // A seek arrived while the end drained: decode again from there.
    }
}

// ---- Prepare ---------------------------------------------------------------

bool DecodeThread::Prepare()
{
    if (item_.decoder == nullptr || flags_.stopRequested)
        return false;
    OpenedItem opened;
    opened.format.channels = item_.channels;
    opened.format.sampleRate = item_.sampleRate;
    opened.bitsPerSample = item_.bitsPerSample;
    if (!item_.decoder->Prepare(*this, opened)) {
        if (failure_ == PlaybackFailure::None)
            failure_ = PlaybackFailure::Start;
        return false;
    }
    if (opened.format.channels != item_.channels || opened.format.sampleRate != item_.sampleRate
        || opened.bitsPerSample != item_.bitsPerSample) {
        item_.channels = opened.format.channels;
        item_.sampleRate = opened.format.sampleRate;
        item_.bitsPerSample = opened.bitsPerSample;
        host_.FormatFound(opened);
    }
    if (item_.frameLimit < 0 && item_.limitMs >= 0)
        item_.frameLimit = item_.limitMs * item_.sampleRate / 1000;
    return true;
}

// ---- StartOutput -----------------------------------------------------------

// The device opens without the command lock, and the output opens it
// without its own locks: an open may take long (a slow sound server, a busy
// device retried), and the commands and queries answer meanwhile. A Stop
// ends the wait at once (its reset wakes it) and the device that comes after
// is closed by the output; a seek meanwhile is handled by the loop's first
// pass. Begin runs under the decode lock, as a seek repositions the format.
bool DecodeThread::StartOutput()
{
    if (flags_.stopRequested)
        return false;
    if (!output_.OpenDevice(item_.channels, item_.sampleRate, item_.bitsPerSample, flags_.stopRequested)) {
        if (!flags_.stopRequested)
            failure_ = PlaybackFailure::OutputOpen;
        return false;
    }
    bufferBytes_ = output_.BufferSize();
    output_.SetPaused(true); // the first audio waits for the prebuffer
    if (effects_ != nullptr)
        effects_->Start(item_.channels, item_.sampleRate);
    {
        LockGuard decode(host_.DecodeLock());
        if (item_.decoder == nullptr || !item_.decoder->Begin()) {
            failure_ = PlaybackFailure::Start;
            return false;
        }
        begun_ = true;
    }
    flags_.prebuffering = true;
    flags_.outputFailed = false;
    flags_.lowerPriority = false;
    SetCurrentThreadPriority(ThreadPriority::BelowNormal);
    return !flags_.stopRequested;
}

// ---- the client interface of the loops -------------------------------------

// A lost device counts as a stop for the loop, so it ends at once.
bool DecodeThread::StopRequested() const { return flags_.stopRequested || flags_.outputFailed; }

bool DecodeThread::SeekPending() const { return flags_.seekPending; }

bool DecodeThread::EndTrimmed() const { return flags_.endTrimmed; }

CountedLock& DecodeThread::DecodeLock() { return host_.DecodeLock(); }

void DecodeThread::HandleSeek(const LockGuard& /*decodeGuard*/)
{
    {
        LockGuard resume(host_.ResumeLock());
        if (host_.State() == PlayerState::Playing)
            flags_.prebuffering = true;
    }
    if (effects_ != nullptr)
        effects_->Clear(); // no echo of what was before the seek
    output_.Reset();
    flags_.seekPending = false;
    pendingBuffer_ = nullptr; // the reset made every buffer free
    pendingSpace_ = 0;
    flags_.writtenFrames = 0;
    flags_.endTrimmed = false;
    limitedFrames_ = 0;
    if (flags_.lowerPriority.exchange(false))
        SetCurrentThreadPriority(ThreadPriority::BelowNormal);
}

bool DecodeThread::HoldBuffer()
{
    if (pendingBuffer_ == nullptr) {
        pendingBuffer_ = output_.TakeFreeBuffer();
        pendingSpace_ = pendingBuffer_ != nullptr ? bufferBytes_ : 0;
        if (pendingBuffer_ == nullptr || output_.DeviceLost())
            flags_.outputFailed = true;
    }
    return !StopRequested() && !flags_.seekPending && pendingBuffer_ != nullptr;
}

PcmSpace DecodeThread::FreeSpace()
{
    WaveBuffer* buffer = pendingBuffer_;
    if (buffer == nullptr)
        return {};
    return { buffer->data + (bufferBytes_ - pendingSpace_), pendingSpace_ };
}

void DecodeThread::Commit(int32_t bytes) { pendingSpace_ -= std::clamp(bytes, 0, pendingSpace_); }

void DecodeThread::SubmitHeld()
{
    if (pendingBuffer_ != nullptr)
        SubmitBuffer(bufferBytes_ - pendingSpace_);
}

void DecodeThread::ReportFailure(PlaybackFailure failure) { failure_ = failure; }

int32_t DecodeThread::QueuedBuffers() { return output_.QueuedBuffers(); }

void DecodeThread::RestartPrebuffer()
{
    LockGuard resume(host_.ResumeLock());
    output_.SetPaused(true);
    flags_.prebuffering = true;
}

PlayerState DecodeThread::State() { return host_.State(); }

void DecodeThread::ChangeState(PlayerState state) { host_.ChangeState(state, false); }

bool DecodeThread::AllBuffersQueued()
{
    const int32_t count = output_.BufferCount();
    return count > 0 && output_.QueuedBuffers() >= count;
}

void DecodeThread::ApplyPreamp(uint8_t* pcm, int32_t bytes)
{
    if (!host_.PreampOn())
        return;
    output_.ApplyGain(pcm, bytes, host_.PreampGain());
}

void DecodeThread::ApplyReplayGain(uint8_t* pcm, int32_t bytes)
{
    if (item_.replayGain == ReplayGainUnity)
        return;
    const int32_t gains[2] = { item_.replayGain, item_.replayGain };
    ScaleSamples(pcm, static_cast<size_t>(bytes), static_cast<uint16_t>(item_.bitsPerSample),
        static_cast<uint16_t>(item_.channels), gains, ReplayGainFractionBits);
}

// ---- SubmitBuffer ----------------------------------------------------------

// Leading silence at the start of the item and trailing silence in its last
// ten seconds (skip-silence on). Returns the bytes left to write, or -1 when
// the whole buffer is to be given back unwritten.
int32_t DecodeThread::TrimSilence(uint8_t* data, int32_t bytes)
{
    const OutputConfig config = host_.Config();
    const int32_t bits = item_.bitsPerSample;
    const int32_t channels = item_.channels;
    const int32_t frameBytes = bits / 8 * channels;
    const bool skipSilence = config.skipSilence != 0;

    if (flags_.atTrackStart) {
        output_.CancelFadeIn(); // the beginning of an item never fades in
        if (skipSilence) {
            const int32_t silent = output_.CountSilence(true, data, bytes);
            flags_.positionBase += silent / frameBytes;
            if (silent >= bytes)
                return -1; // atTrackStart stays set
            std::memmove(data, data + silent, static_cast<size_t>(bytes - silent));
            bytes -= silent;
        }
        flags_.atTrackStart = false;
        return bytes;
    }
    if (!skipSilence)
        return bytes;
    if (flags_.endTrimmed)
        return -1;
    const int64_t total = item_.totalFrames;
    const int64_t rate = item_.sampleRate;
    // Only when the length is known: with 0 every position would count as
    // the item's last seconds and the first pause would end it.
    if (total > 0 && flags_.writtenFrames + flags_.positionBase >= total - rate * 10) {
        const int32_t trailing = output_.CountSilence(false, data, bytes);
        if (int64_t(trailing) > int64_t(channels) * rate * (bits / 8) / 100) {
            flags_.endTrimmed = true;
            bytes -= trailing;
        }
    }
    return bytes;
}

void DecodeThread::SubmitBuffer(int32_t bytes)
{
    WaveBuffer* buffer = pendingBuffer_;
    pendingBuffer_ = nullptr;
    pendingSpace_ = 0;
    if (buffer == nullptr)
        return;
    const int32_t frameBytes = item_.bitsPerSample / 8 * item_.channels;
    bytes = std::clamp(bytes, 0, bufferBytes_);
    bytes -= bytes % frameBytes; // the output takes whole frames only

    int32_t length = bytes;
    if (bytes > 0 && item_.kind != SourceKind::Stream)
        length = TrimSilence(buffer->data, bytes);
    if (length > 0)
        length = LimitLength(length, frameBytes);
    if (length <= 0) {
        buffer->bytesRecorded = 0; // given back: the output keeps it free
        output_.WriteBuffer(buffer);
        if (length < 0)
            SleepOneMs();
        return;
    }
    buffer->bytesRecorded = static_cast<uint32_t>(length);
    ApplyReplayGain(buffer->data, length);
    if (effects_ != nullptr)
        effects_->Process(item_.bitsPerSample, buffer->data, length);
    host_.PostLevels(output_.LeftPeak(), output_.RightPeak());

    LockGuard resume(host_.ResumeLock());
    if (output_.WriteBuffer(buffer) == 0) {
        // Refused: either a seek's reset made this buffer stale (its handling
        // follows at the loop's next pass) or the device is gone.
        if (output_.DeviceLost() || !output_.IsOpen())
            flags_.outputFailed = true;
        return;
    }
    flags_.writtenFrames += length / frameBytes;
    limitedFrames_ += length / frameBytes;
    ResumeAfterPrebuffer(resume, false);
}

// With a frame limit, cuts the audio where the limit is reached and ends
// the item there (as a trimmed end: the loop returns at once).
int32_t DecodeThread::LimitLength(int32_t bytes, int32_t frameBytes)
{
    if (item_.frameLimit < 0)
        return bytes;
    const int64_t left = item_.frameLimit - limitedFrames_;
    if (left <= int64_t(bytes / frameBytes)) {
        flags_.endTrimmed = true;
        return static_cast<int32_t>(std::max<int64_t>(left, 0) * frameBytes);
    }
    return bytes;
}

// Resumes the output once enough audio is queued (or `force`), while the
// item is meant to play and waits for its prebuffer.
void DecodeThread::ResumeAfterPrebuffer(const LockGuard& /*resumeGuard*/, bool force)
{
    if (!flags_.prebuffering || host_.State() != PlayerState::Playing)
        return;
    const OutputConfig config = host_.Config();
    if (!force) {
        const int64_t target = int64_t(item_.sampleRate) * config.bufferLengthMs / 1000 * config.prebufferPercent / 100;
        if (output_.QueuedFrames() < target && !AllBuffersQueued())
            return;
    }
    output_.SetPaused(false);
    flags_.prebuffering = false;
    SetCurrentThreadPriority(PlayPriorityOf(config.playPriority));
}

// ---- FinishPlayback --------------------------------------------------------

// Waits until the output has played everything written. Returns false when
// a seek arrived meanwhile. Ends early on a stop, and when the output makes
// no progress for the stall limit while it is not paused.
bool DecodeThread::Drain()
{
    using Clock = std::chrono::steady_clock;
    int64_t lastPlayed = output_.PlayedFrames();
    Clock::time_point lastProgress = Clock::now();
    while (!output_.IsDrained()) {
        {
            LockGuard resume(host_.ResumeLock());
            ResumeAfterPrebuffer(resume, true); // an item shorter than the prebuffer still plays
        }
        SleepOneMs();
        if (flags_.seekPending)
            return false;
        if (flags_.stopRequested || output_.DeviceLost())
            break;
        host_.PostLevels(output_.LeftPeak(), output_.RightPeak());

        const int64_t played = output_.PlayedFrames();
        const Clock::time_point now = Clock::now();
        if (played != lastPlayed || host_.State() == PlayerState::Paused) {
            lastPlayed = played;
            lastProgress = now;
        } else if (now - lastProgress > std::chrono::milliseconds(host_.DrainStallMs())) {
            break; // the device stopped reporting progress
        }
    }
    return true;
}

bool DecodeThread::FinishPlayback(bool drain, bool error)
{
    if (drain) {
        SubmitHeld();
        if (!Drain())
            return false;
        if (!error && (output_.DeviceLost() || flags_.outputFailed)) {
            error = true;
            failure_ = PlaybackFailure::OutputLost;
        }
    }
    // The teardown runs under the decode lock, so a seek is either seen here
    // (its reset may have ended the drain's wait) or comes after the rewind
    // and applies to the stopped item.
    LockGuard decode(host_.DecodeLock());
    if (drain && flags_.seekPending)
        return false;
    output_.EndItem();
    if (effects_ != nullptr)
        effects_->Finish();
    if (begun_) {
        item_.decoder->End();
        begun_ = false;
    }
    if (host_.Config().feederMode == 0 || error)
        output_.CloseDevice();

    pendingBuffer_ = nullptr;
    pendingSpace_ = 0;
    flags_.positionBase = 0;
    flags_.prebuffering = false;
    flags_.stopRequested = false;
    flags_.seekPending = false;
    flags_.outputFailed = false;
    if (item_.decoder != nullptr)
        item_.decoder->Rewind();
    decode.Release();

    host_.PostLevels(0, 0);
    host_.RunFinished(error ? failure_ : PlaybackFailure::None);
    host_.ChangeState(PlayerState::Stopped, error);
    return true;
}

} // namespace tolvo
