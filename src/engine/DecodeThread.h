#pragma once
// The decode thread: one per started item.
//
// Play starts one DecodeThread for the open item. It opens the output for the
// item's format (StartOutput), lets the format begin (its decoder instance),
// runs the decode loop over the item's format (RunDecodeLoop, the contract in
// engine/SourceDecoder.h) until the item ends, is stopped or fails, lets the
// queued audio play out and tears down (FinishPlayback), and reports Stopped.
//
// The thread knows its player only through DecodeHost: what it reads (the
// item, the output, the settings, the shared flags and locks) and what it
// reports (state changes, levels, the end of the run). The Player implements
// it; tests may drive a thread over a host of their own.

#include "engine/SourceDecoder.h"
#include "engine/SourceKind.h"
#include "platform/Lock.h"

#include <atomic>
#include <cstdint>

namespace tolvo {

class EffectsChain;
class WaveOutput;
struct WaveBuffer;

// Flags and counters shared by the command side and the decode thread. Plain
// words without a lock; the comments say who writes each.
struct PlaybackFlags {
    std::atomic<bool> stopRequested { false }; // set by Stop; polled by the loops
    std::atomic<bool> seekPending { false }; // set by seeks; handled by the loops
    std::atomic<bool> prebuffering { false }; // output held paused until enough is queued (under the resume lock)
    std::atomic<bool> atTrackStart { true }; // the next audio is the start of the item
    std::atomic<bool> endTrimmed { false }; // trailing silence cut: the rest is dropped
    std::atomic<bool> lowerPriority { false }; // a seek asks the decode thread to drop to below normal
    std::atomic<bool> outputFailed { false }; // decode thread: the device went away mid-item
    // Written by the decode thread (leading-silence skip, finish) and by
    // seeks (command side, decode lock held); read by the position query.
    std::atomic<int64_t> positionBase { 0 };
    // Decode thread; cleared by Stop and seeks after the thread stopped or
    // under the decode lock.
    std::atomic<int64_t> writtenFrames { 0 };
};

// What one run of the thread plays. Fixed while it runs: Open and Close stop
// the thread before they change the item.
inline constexpr int ReplayGainFractionBits = 16;
inline constexpr int32_t ReplayGainUnity = 1 << ReplayGainFractionBits;

struct DecodeItem {
    SourceKind kind = SourceKind::None;
    SourceDecoder* decoder = nullptr;
    int32_t channels = 0;
    int32_t sampleRate = 0;
    int32_t bitsPerSample = 16;
    int64_t totalFrames = 0; // 0 when the length is not known
    // When not negative: at most this many sample frames reach the output,
    // counted from the start of the run or the last seek; the item ends there.
    int64_t frameLimit = -1;
    // The same in milliseconds, for an item whose rate is found only when it
    // starts (a network stream): turned into frameLimit then, when that is
    // negative.
    int64_t limitMs = -1;
    // The ReplayGain factor every sample is multiplied by before the effects
    // and the volume, in 16.16 fixed point (saturating).
    int32_t replayGain = ReplayGainUnity;
};

// The player as the decode thread sees it.
class DecodeHost {
public:
    virtual ~DecodeHost() = default;

    // Locks, in the engine's order: the decode lock before the resume lock
    // (who resumes the output after a prebuffer). The thread never takes the
    // command lock, which a Stop holds while it joins the thread.
    virtual CountedLock& DecodeLock() = 0;
    virtual CountedLock& ResumeLock() = 0;

    virtual WaveOutput& Output() = 0;
    // The effects every buffer runs through before the output; null for a
    // host without effects.
    virtual EffectsChain* Effects() { return nullptr; }
    virtual PlaybackFlags& Flags() = 0;
    virtual OutputConfig Config() = 0;
    // The equaliser's preamp: on, and its linear factor (256 = unity).
    virtual bool PreampOn() = 0;
    virtual int32_t PreampGain() const = 0;
    // How long a drain may see no playback progress before it gives up.
    virtual int32_t DrainStallMs() = 0;

    virtual PlayerState State() = 0;
    // Stores the state and posts WM_PLAYER_STATE when it differs; `failed`
    // only with Stopped, when playback ended in an error.
    virtual void ChangeState(PlayerState state, bool failed) = 0;
    // Posts WM_PLAYER_LEVELS when they differ from the ones last posted.
    virtual void PostLevels(int32_t left, int32_t right) = 0;
    // The run is over (called just before the last Stopped is posted), with
    // the cause when it ended in an error.
    virtual void RunFinished(PlaybackFailure failure) = 0;
    // The item's format, found when its playback started (a network
    // stream's), before the output opens for it.
    virtual void FormatFound(const OpenedItem& /*item*/) {}
};

// The thread body and the shared steps. Every method runs on the decode thread.
class DecodeThread final : public DecodeClient {
public:
    DecodeThread(DecodeHost& host, const DecodeItem& item);

    // The thread entry: Starting, StartOutput, Playing, the kind's loop, then
    // FinishPlayback (again into the loop when a seek arrived during the drain).
    void Run();

    // Opens the output for the item, pauses it for the prebuffer and lets the
    // format begin. Returns false (nothing to undo beyond what FinishPlayback
    // does) when a stop is requested before or while the device opens, when
    // the output cannot be opened, or when the format cannot begin.
    bool StartOutput();
    // Lets the format find its format when it can only do so now (a network
    // stream connects); false fails the start.
    bool Prepare();
    // Writes the held buffer's first `bytes` to the output: silence trimming
    // (skip-silence on), the effects, levels, the write, prebuffer control.
    // Drops the buffer.
    void SubmitBuffer(int32_t bytes);
    // Drains (when asked) and tears down the item; posts Stopped with lParam
    // 1 when `error`. Returns false, having torn nothing down, when a seek
    // arrived while the end drained: decoding resumes from the new position.
    bool FinishPlayback(bool drain, bool error);

    bool StopRequested() const override;
    bool SeekPending() const override;
    bool EndTrimmed() const override;
    CountedLock& DecodeLock() override;
    void HandleSeek(const LockGuard& decodeGuard) override;
    bool HoldBuffer() override;
    PcmSpace FreeSpace() override;
    void Commit(int32_t bytes) override;
    void SubmitHeld() override;
    void ApplyPreamp(uint8_t* pcm, int32_t bytes) override;
    void ReportFailure(PlaybackFailure failure) override;
    int32_t QueuedBuffers() override;
    void RestartPrebuffer() override;
    PlayerState State() override;
    void ChangeState(PlayerState state) override;

private:
    int32_t TrimSilence(uint8_t* data, int32_t bytes);
    int32_t LimitLength(int32_t bytes, int32_t frameBytes);
    void ApplyReplayGain(uint8_t* pcm, int32_t bytes);
    void ResumeAfterPrebuffer(const LockGuard& resumeGuard, bool force);
    bool AllBuffersQueued();
    bool Drain();

    DecodeHost& host_;
    PlaybackFlags& flags_;
    WaveOutput& output_;
    EffectsChain* effects_;
    DecodeItem item_; // the format words change only in Prepare, before the output opens
    bool begun_ = false; // the format's Begin succeeded
    PlaybackFailure failure_ = PlaybackFailure::None;
    int64_t limitedFrames_ = 0; // written since the start or the last seek, for frameLimit

    // The output buffer the loop fills.
    WaveBuffer* pendingBuffer_ = nullptr;
    int32_t pendingSpace_ = 0; // free bytes left in pendingBuffer_
    int32_t bufferBytes_ = 0; // size of one output buffer, from the output at start
};

} // namespace tolvo
