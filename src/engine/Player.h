#pragma once
// Player: the playback engine as the rest of the program sees it.
//
// One object opens one item at a time, plays, pauses, seeks and stops it,
// reports its state and levels to a window by posted messages, and holds the
// settings that shape the sound. The work happens on a DecodeThread that Play
// starts and Stop joins. The program creates two players (the main one and a
// tag reader with volume 0); they share nothing.
//
// Locks, always in this order: commandLock_ (the commands and the decode
// thread's start step) before decodeLock_ (seeks, each decode step, the
// teardown) before resumeLock_ (who resumes the output after a prebuffer)
// before settingsLock_ (equaliser and output settings) before the output's
// and the FileReader's own locks. commandLock_ is never taken while
// decodeLock_ is held. The decode thread takes commandLock_ only in StartOutput, and only by
// trying with a stop check between tries, so a Stop that holds it while it
// joins the thread can never deadlock with the start step.
//
// Threads: every command may be called from any thread that is not the
// decode thread; the user interface calls them from the main thread.

#include "engine/DecodeThread.h"
#include "engine/Mp3Decoder.h"
#include "engine/SourceKind.h"
#include "metadata/TrackInfo.h"
#include "platform/Lock.h"
#include "platform/Messages.h"
#include "platform/Thread.h"
#include "sources/FileReader.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace tolvo {

class VorbisDecoder;
class WaveOutput;
class WaveOutDevice;
struct WaveBuffer;

// Output behaviour, seven values in this order.
struct OutputConfig {
    int32_t playPriority = 2;       // priority (0 highest .. 7) once the output runs
    int32_t bufferLengthMs = 500;   // audio the output's buffers hold, 10 .. 10000 ms
    int32_t prebufferPercent = 50;  // of the buffer length, queued before the output (re)starts
    int32_t fullMp3Scan = 0;        // measure MP3 files by walking every frame
    int32_t fadeIn = 0;             // ramp the volume up after every output reset
    int32_t skipSilence = 0;        // cut leading and trailing silence
    int32_t feederMode = 0;         // output through the feeder thread, device kept open
};

// Format of the open item: format words 0 and 1 (MPEG version and layer),
// channels, sample rate, bitrate (kbit/s), duration (ms).
struct FormatSummary {
    int32_t version = 0;
    int32_t layer = 0;
    int32_t channels = 0;
    int32_t sampleRate = 0;
    int32_t bitrate = 0;
    int32_t durationMs = 0;
};

// Byte counts: output capacity and queued; network capacity and filled (0
// while no stream client is connected).
struct BufferStatus {
    int32_t outputCapacity = 0;
    int32_t outputQueued = 0;
    int32_t networkCapacity = 0;
    int32_t networkFilled = 0;
};

// Limits the Player enforces beyond the output's own.
inline constexpr int32_t MaxBufferLengthMs = 10000;
// A drain that sees no playback progress for this long (output not paused)
// gives up, so a stalled device cannot hang the decode thread and Stop.
inline constexpr int32_t DefaultDrainStallMs = 2000;

class Player {
public:
    // Any thread. Null when the output cannot be set up. `device` is the
    // wave-out service the output plays through; it must outlive the player.
    static std::unique_ptr<Player> Create(WaveOutDevice& device);
    // The same with one more format, offered every path before the built-in
    // ones and reported as `kind`: for front ends and tests that bring a
    // source of their own.
    static std::unique_ptr<Player> CreateWithDecoder(WaveOutDevice& device, SourceKind kind,
                                                     std::unique_ptr<SourceDecoder> decoder);
    ~Player(); // Close, then the output device is closed
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Opens a local item (a device path): the built-in formats are offered
    // the path in their fixed order and the first that accepts it wins.
    // Returns 0, the player left closed, when none does. Stops and closes the
    // previous item first.
    int Open(const char16_t* path);
    // Network streams are not available in this build: always 0.
    int OpenUrl(const char16_t* url);
    // Stops and closes the item; the player is empty afterwards.
    void Close();

    // Starts the open item (1), resumes a paused one (1); 0 when nothing is
    // open, when it is already starting or playing, or when the thread
    // cannot be created (the state stays Stopped).
    int Play();
    // Stops playback and rewinds the item; the decode thread posts Stopped.
    // Returns once the decode thread has ended.
    void Stop();
    // Toggles between pausing and resuming; nothing for an empty player.
    void Pause();

    // Seeks to `ms` (negative: 0). 1 done; 0 when nothing is open, `ms` is not
    // below the duration, the sample rate is 0, or the format refuses.
    int SeekTo(int32_t ms);
    int SeekForward(int32_t ms);
    int SeekBackward(int32_t ms);

    // Milliseconds, clamped to 0 .. INT32_MAX; 0 when nothing is open or the
    // sample rate is 0. GetPosition takes the command lock (it waits while a
    // Stop joins the decode thread); GetDuration takes none.
    int32_t GetDuration();
    int32_t GetPosition();
    // The same in sample frames (64-bit, never clamped).
    int64_t GetDurationFrames();
    int64_t GetPositionFrames();

    PlayerState GetState() const { return state_.load(std::memory_order_relaxed); }
    SourceKind GetKind() const { return kind_.load(std::memory_order_relaxed); }
    // Sets the notification target (NoWindow: notifications reach nobody).
    void SetWindow(WindowHandle window) { window_.store(window, std::memory_order_relaxed); }

    // Probes without opening the item in the player: 1 when a format takes it.
    int IsPlayable(const char16_t* path);
    // Tags of a file that is not open: 1 when a tag reader found tags.
    int ReadFileTags(const char16_t* path, TrackInfo& info);
    // Tags of the open item; falls back to the ID3 reader on its path. Takes
    // the command lock only to copy the path, then reads the file unlocked.
    int GetTrackInfo(TrackInfo& info);
    // Unchanged when nothing is open.
    void GetFormatInfo(FormatSummary& out);

    void SetEqualizer(const EqualizerSettings& settings);
    void GetEqualizer(EqualizerSettings& out);
    // Linear preamp factor, 256 = unity (the last SetEqualizer's slider).
    int32_t PreampGain() const { return preampGain_.load(std::memory_order_relaxed); }

    // 0 unless Stopped, and for a prebuffer percent outside 0..100 or a buffer
    // length outside 10..10000 ms; closes the output device when the buffer
    // length, feeder mode or fade-in change.
    int SetOutputConfig(const OutputConfig& config);
    void GetOutputConfig(OutputConfig& out);

    void SetLevelMeter(bool on);
    bool GetLevelMeter();
    // Stops if needed and closes the output device.
    void ReleaseDevice();
    void GetBufferStatus(BufferStatus& out);

    // Device volume 0..255 (the stored one while no device is open).
    void SetVolume(int32_t volume);
    int32_t GetVolume();

    // How long a drain may see no playback progress before it gives up.
    void SetDrainStallLimit(int32_t ms) { drainStallMs_.store(ms, std::memory_order_relaxed); }

private:
    friend class DecodeThread;
    explicit Player(std::unique_ptr<WaveOutput> output);

    // Stores the state and posts WM_PLAYER_STATE when it differs.
    void ChangeState(PlayerState state, intptr_t lParam);
    // The same, only when the state is still `from`; false otherwise.
    bool ChangeStateFrom(PlayerState from, PlayerState to);
    void Post(uint32_t message, uintptr_t wParam, intptr_t lParam);
    SourceDecoder* DecoderOf(SourceKind kind);
    int32_t FramesToMs(int64_t frames) const;
    int64_t GetDurationMsExact() const;
    int SeekLocked(const LockGuard& commandGuard, int32_t ms);
    void CloseAllKinds(const LockGuard& commandGuard);
    OutputConfig Config();
    bool AllBuffersQueued();
    // Stopped, and no decode thread about to begin (Play started one that has
    // not posted Starting yet).
    bool IsIdle(const LockGuard& commandGuard);

    // Owned parts. file_ and mp3Slot_ are shared by the command side and the
    // decode thread; each guards itself.
    FileReader file_;
    Mp3DecoderSlot mp3Slot_;
    std::unique_ptr<WaveOutput> output_;
    std::unique_ptr<SourceDecoder> mp3_;
    std::unique_ptr<VorbisDecoder> vorbis_;
    std::unique_ptr<SourceDecoder> extra_; // CreateWithDecoder's format, or none
    SourceKind extraKind_ = SourceKind::None;

    // Command side writes under commandLock_; the decode thread reads while
    // it runs (Open/Close never run during playback: they Stop first).
    std::u16string path_;
    StreamFormat format_;
    int32_t bitsPerSample_ = 16;
    std::atomic<int32_t> sampleRate_ { 0 }; // format_.sampleRate, for the lock-free queries
    std::atomic<int64_t> totalFrames_ { 0 };
    std::atomic<SourceKind> kind_ { SourceKind::None };

    // Written by the decode thread (leading-silence skip, finish) and by
    // seeks (command side, decodeLock_ held); read by GetPosition.
    std::atomic<int64_t> positionBase_ { 0 };
    // Decode thread; cleared by Stop and seeks after the thread stopped or
    // under decodeLock_.
    std::atomic<int64_t> writtenFrames_ { 0 };

    // Flags between the command side and the decode thread.
    std::atomic<bool> stopRequested_ { false }; // set by Stop; polled by the loops
    std::atomic<bool> seekPending_ { false };   // set by seeks; handled by the loops
    std::atomic<bool> prebuffering_ { false };  // output held paused until enough is queued
    std::atomic<bool> atTrackStart_ { true };   // the next audio is the start of the item
    std::atomic<bool> endTrimmed_ { false };    // trailing silence cut: the rest is dropped
    std::atomic<bool> lowerPriority_ { false }; // a seek asks the decode thread to drop to below normal
    std::atomic<bool> outputFailed_ { false };  // decode thread: the device went away mid-item

    // The decode thread's output buffer: decode thread only.
    WaveBuffer* pendingBuffer_ = nullptr;
    int32_t pendingSpace_ = 0; // free bytes left in pendingBuffer_
    int32_t bufferBytes_ = 0;  // size of one output buffer, from the output at start

    // Written only by ChangeState (any thread).
    std::atomic<PlayerState> state_ { PlayerState::Stopped };
    std::atomic<WindowHandle> window_ { NoWindow };

    // Settings: written by the command side, read by the decode thread.
    CountedLock settingsLock_; // guards equalizer_ and config_ (taken last, alone)
    EqualizerSettings equalizer_;
    OutputConfig config_;
    std::atomic<bool> preampOn_ { false };
    std::atomic<int32_t> preampGain_ { 256 };
    std::atomic<int32_t> drainStallMs_ { DefaultDrainStallMs };

    // Serialises the decisions to resume the output after the prebuffer
    // (decode thread) with Pause (command side), so neither leaves the output
    // paused while the other thinks it runs. Taken after commandLock_ and
    // decodeLock_, before the output's locks.
    CountedLock resumeLock_;
    CountedLock decodeLock_;
    CountedLock commandLock_;
    Thread thread_; // the running DecodeThread; started and joined under commandLock_
    // Set by the decode thread just before it posts Stopped; lets Play tell a
    // thread that has finished from one that has not begun yet.
    std::atomic<bool> threadFinished_ { true };
};

} // namespace tolvo
