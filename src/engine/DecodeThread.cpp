#include "engine/DecodeThread.h"

#include "audio/WaveOutput.h"
#include "engine/Player.h"
#include "platform/Thread.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace tolvo {

namespace {

void SleepOneMs()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ThreadPriority PlayPriorityOf(int32_t value)
{
    return static_cast<ThreadPriority>(std::clamp(value, 0, 7));
}

} // namespace

// ---- thread entry ----------------------------------------------------------

void DecodeThread::Run()
{
    player_.ChangeState(PlayerState::Starting, 0);
    if (!StartOutput()) {
        FinishPlayback(false, true);
        return;
    }
    player_.ChangeState(PlayerState::Playing, 0);
    SourceDecoder* decoder = player_.DecoderOf(player_.GetKind());
    for (;;) {
        int result = decoder != nullptr ? decoder->Loop(*this) : LoopError;
        if (player_.outputFailed_)
            result = LoopError; // the device went away: the loop saw it as a stop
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

// ---- StartOutput -----------------------------------------------------------

// Stop holds the command lock while it joins this thread, so blocking on the
// lock could deadlock: try, and give up as soon as a stop is seen.
bool DecodeThread::AcquireCommandLock()
{
    while (!player_.commandLock_.TryAcquire()) {
        if (player_.stopRequested_)
            return false;
        SleepOneMs();
    }
    return true;
}

bool DecodeThread::StartOutput()
{
    if (player_.stopRequested_)
        return false;
    if (!AcquireCommandLock())
        return false;
    LockGuard guard(player_.commandLock_, std::adopt_lock);
    if (player_.stopRequested_)
        return false;

    WaveOutput& output = *player_.output_;
    if (!output.OpenDevice(player_.format_.channels, player_.format_.sampleRate, player_.bitsPerSample_))
        return false;
    player_.bufferBytes_ = output.BufferSize();
    output.SetPaused(true); // the first audio waits for the prebuffer
    if (!player_.mp3Slot_.Create())
        return false;
    player_.prebuffering_ = true;
    player_.outputFailed_ = false;
    player_.stopRequested_ = false;
    player_.lowerPriority_ = false;
    SetCurrentThreadPriority(ThreadPriority::BelowNormal);
    return true;
}

// ---- the client interface of the loops -------------------------------------

// A lost device counts as a stop for the loop, so it ends at once.
bool DecodeThread::StopRequested() const
{
    return player_.stopRequested_ || player_.outputFailed_;
}

bool DecodeThread::SeekPending() const
{
    return player_.seekPending_;
}

bool DecodeThread::EndTrimmed() const
{
    return player_.endTrimmed_;
}

CountedLock& DecodeThread::DecodeLock()
{
    return player_.decodeLock_;
}

void DecodeThread::HandleSeek(const LockGuard& /*decodeGuard*/)
{
    {
        LockGuard resume(player_.resumeLock_);
        if (player_.GetState() == PlayerState::Playing)
            player_.prebuffering_ = true;
    }
    player_.output_->Reset();
    player_.seekPending_ = false;
    player_.pendingBuffer_ = nullptr; // the reset made every buffer free
    player_.pendingSpace_ = 0;
    player_.writtenFrames_ = 0;
    player_.endTrimmed_ = false;
    if (player_.lowerPriority_.exchange(false))
        SetCurrentThreadPriority(ThreadPriority::BelowNormal);
}

bool DecodeThread::HoldBuffer()
{
    if (player_.pendingBuffer_ == nullptr) {
        player_.pendingBuffer_ = player_.output_->TakeFreeBuffer();
        player_.pendingSpace_ = player_.pendingBuffer_ != nullptr ? player_.bufferBytes_ : 0;
        if (player_.pendingBuffer_ == nullptr || player_.output_->DeviceLost())
            player_.outputFailed_ = true;
    }
    return !StopRequested() && !player_.seekPending_ && player_.pendingBuffer_ != nullptr;
}

PcmSpace DecodeThread::FreeSpace()
{
    WaveBuffer* buffer = player_.pendingBuffer_;
    if (buffer == nullptr)
        return {};
    return { buffer->data + (player_.bufferBytes_ - player_.pendingSpace_), player_.pendingSpace_ };
}

void DecodeThread::Commit(int32_t bytes)
{
    player_.pendingSpace_ -= std::clamp(bytes, 0, player_.pendingSpace_);
}

void DecodeThread::SubmitHeld()
{
    if (player_.pendingBuffer_ != nullptr)
        SubmitBuffer(player_.bufferBytes_ - player_.pendingSpace_);
}

void DecodeThread::ApplyPreamp(uint8_t* pcm, int32_t bytes)
{
    if (!player_.preampOn_)
        return;
    player_.output_->ApplyGain(pcm, bytes, player_.preampGain_);
}

// ---- SubmitBuffer ----------------------------------------------------------

// Leading silence at the start of the item and trailing silence in its last
// ten seconds (skip-silence on). Returns the bytes left to write, or -1 when
// the whole buffer is to be given back unwritten.
int32_t DecodeThread::TrimSilence(uint8_t* data, int32_t bytes)
{
    Player& p = player_;
    const OutputConfig config = p.Config();
    const int32_t bits = p.bitsPerSample_;
    const int32_t channels = p.format_.channels;
    const int32_t frameBytes = bits / 8 * channels;
    const bool skipSilence = config.skipSilence != 0;

    if (p.atTrackStart_) {
        p.output_->CancelFadeIn(); // the beginning of an item never fades in
        if (skipSilence) {
            const int32_t silent = p.output_->CountSilence(true, data, bytes);
            p.positionBase_ += silent / frameBytes;
            if (silent >= bytes)
                return -1; // atTrackStart stays set
            std::memmove(data, data + silent, static_cast<size_t>(bytes - silent));
            bytes -= silent;
        }
        p.atTrackStart_ = false;
        return bytes;
    }
    if (!skipSilence)
        return bytes;
    if (p.endTrimmed_)
        return -1;
    const int64_t total = p.totalFrames_;
    const int64_t rate = p.format_.sampleRate;
    // Only when the length is known: with 0 every position would count as
    // the item's last seconds and the first pause would end it.
    if (total > 0 && p.writtenFrames_ + p.positionBase_ >= total - rate * 10) {
        const int32_t trailing = p.output_->CountSilence(false, data, bytes);
        if (int64_t(trailing) > int64_t(channels) * rate * (bits / 8) / 100) {
            p.endTrimmed_ = true;
            bytes -= trailing;
        }
    }
    return bytes;
}

void DecodeThread::SubmitBuffer(int32_t bytes)
{
    Player& p = player_;
    WaveBuffer* buffer = p.pendingBuffer_;
    p.pendingBuffer_ = nullptr;
    p.pendingSpace_ = 0;
    if (buffer == nullptr)
        return;
    const int32_t frameBytes = p.bitsPerSample_ / 8 * p.format_.channels;
    bytes = std::clamp(bytes, 0, p.bufferBytes_);
    bytes -= bytes % frameBytes; // the output takes whole frames only

    int32_t length = bytes;
    if (bytes > 0 && p.GetKind() != SourceKind::Stream)
        length = TrimSilence(buffer->data, bytes);
    if (length <= 0) {
        buffer->bytesRecorded = 0; // given back: the output keeps it free
        p.output_->WriteBuffer(buffer);
        if (length < 0)
            SleepOneMs();
        return;
    }
    buffer->bytesRecorded = static_cast<uint32_t>(length);
    p.Post(WM_PLAYER_LEVELS, static_cast<uintptr_t>(p.output_->LeftPeak()), p.output_->RightPeak());

    LockGuard resume(p.resumeLock_);
    if (p.output_->WriteBuffer(buffer) == 0) {
        // Refused: either a seek's reset made this buffer stale (its handling
        // follows at the loop's next pass) or the device is gone.
        if (p.output_->DeviceLost() || !p.output_->IsOpen())
            p.outputFailed_ = true;
        return;
    }
    p.writtenFrames_ += length / frameBytes;
    ResumeAfterPrebuffer(resume, false);
}

// Resumes the output once enough audio is queued (or `force`), while the
// item is meant to play and waits for its prebuffer.
void DecodeThread::ResumeAfterPrebuffer(const LockGuard& /*resumeGuard*/, bool force)
{
    Player& p = player_;
    if (!p.prebuffering_ || p.GetState() != PlayerState::Playing)
        return;
    const OutputConfig config = p.Config();
    if (!force) {
        const int64_t target = int64_t(p.format_.sampleRate) * config.bufferLengthMs / 1000
            * config.prebufferPercent / 100;
        if (p.output_->QueuedFrames() < target && !p.AllBuffersQueued())
            return;
    }
    p.output_->SetPaused(false);
    p.prebuffering_ = false;
    SetCurrentThreadPriority(PlayPriorityOf(config.playPriority));
}

// ---- FinishPlayback --------------------------------------------------------

// Waits until the output has played everything written. Returns false when
// a seek arrived meanwhile. Ends early on a stop, and when the output makes
// no progress for the stall limit while it is not paused.
bool DecodeThread::Drain()
{
    Player& p = player_;
    using Clock = std::chrono::steady_clock;
    int64_t lastPlayed = p.output_->PlayedFrames();
    Clock::time_point lastProgress = Clock::now();
    while (!p.output_->IsDrained()) {
        {
            LockGuard resume(p.resumeLock_);
            ResumeAfterPrebuffer(resume, true); // an item shorter than the prebuffer still plays
        }
        SleepOneMs();
        if (p.seekPending_)
            return false;
        if (p.stopRequested_ || p.output_->DeviceLost())
            break;
        p.Post(WM_PLAYER_LEVELS, static_cast<uintptr_t>(p.output_->LeftPeak()), p.output_->RightPeak());

        const int64_t played = p.output_->PlayedFrames();
        const Clock::time_point now = Clock::now();
        if (played != lastPlayed || p.GetState() == PlayerState::Paused) {
            lastPlayed = played;
            lastProgress = now;
        } else if (now - lastProgress > std::chrono::milliseconds(p.drainStallMs_.load())) {
            break; // the device stopped reporting progress
        }
    }
    return true;
}

bool DecodeThread::FinishPlayback(bool drain, bool error)
{
    Player& p = player_;
    if (drain) {
        SubmitHeld();
        if (!Drain())
            return false;
        error = error || p.output_->DeviceLost() || p.outputFailed_;
    }
    // The teardown runs under the decode lock, so a seek is either seen here
    // (its reset may have ended the drain's wait) or comes after the rewind
    // and applies to the stopped item.
    LockGuard decode(p.decodeLock_);
    if (drain && p.seekPending_)
        return false;
    WaveOutput& output = *p.output_;
    output.EndItem();
    p.mp3Slot_.Destroy();
    if (p.Config().feederMode == 0 || error)
        output.CloseDevice();

    p.pendingBuffer_ = nullptr;
    p.pendingSpace_ = 0;
    p.positionBase_ = 0;
    p.prebuffering_ = false;
    p.stopRequested_ = false;
    p.seekPending_ = false;
    p.outputFailed_ = false;
    if (SourceDecoder* decoder = p.DecoderOf(p.GetKind()))
        decoder->Rewind();
    decode.Release();

    p.Post(WM_PLAYER_LEVELS, 0, 0);
    p.threadFinished_ = true;
    p.ChangeState(PlayerState::Stopped, error ? 1 : 0);
    return true;
}

} // namespace tolvo
