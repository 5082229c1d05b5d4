#pragma once
// Player: the playback engine as the rest of the program sees it.
//
// One object opens one item at a time, plays, pauses, seeks and stops it,
// reports its state and levels to a window by posted messages, and holds the
// settings that shape the sound. The work happens on a DecodeThread that Play
// starts and Stop joins. The program creates two players (the main one and a
// tag reader with volume 0); they share nothing.
//
// Locks, always in this order: commandLock_ (the commands) before
// decodeLock_ (seeks, each decode step, the format's begin, the teardown)
// before resumeLock_ (who resumes the output after a prebuffer) before
// settingsLock_ (equaliser and output settings) before the output's and the
// FileReader's own locks. itemLock_ (the open item's description) is taken
// alone, briefly, so the tag and format queries never wait for a Stop that
// joins the decode thread. The decode thread never takes commandLock_: it
// opens the sound device with no lock of the player held, so a device that
// is slow to open holds up no command and no query.
//
// Threads: every command may be called from any thread that is not the
// decode thread; the user interface calls them from the main thread.

#include "audio/EffectsChain.h"
#include "engine/DecodeThread.h"
#include "engine/PlayerMessages.h"
#include "engine/SourceDecoder.h"
#include "engine/SourceKind.h"
#include "metadata/TrackInfo.h"
#include "platform/Lock.h"
#include "platform/Messages.h"
#include "platform/Thread.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tolvo {

class NetworkStream;
class WaveOutput;
class WaveOutDevice;

// Format of the open item: format words 0 and 1 (MPEG version and layer),
// channels, sample rate, bitrate (kbit/s), duration (ms).
struct FormatSummary {
    int32_t version = 0;
    int32_t layer = 0;
    int32_t channels = 0;
    int32_t sampleRate = 0;
    int32_t bitrate = 0;
    int32_t durationMs = 0;
    // A decoder plug-in's name for the item's format ("FLAC", "Opus");
    // empty for the built-in kinds.
    std::string formatName;
};

// Byte counts: output capacity and queued; network capacity and filled (0
// while no stream client is connected).
struct BufferStatus {
    int32_t outputCapacity = 0;
    int32_t outputQueued = 0;
    int32_t networkCapacity = 0;
    int32_t networkFilled = 0;
};

// The network stream client's settings, exchanged in this order.
struct StreamConfig {
    int32_t capacity = 64; // 2048-byte chunks, 2 .. 4096
    int32_t prebuffer = 32; // chunks buffered before playback starts, 2 .. capacity
    int32_t proxyOn = 0;
    std::u16string proxy; // host[:port], with or without "http://"
    std::u16string userAgent = u"Unknown";
};

// A drain that sees no playback progress for this long (output not paused)
// gives up, so a stalled device cannot hang the decode thread and Stop.
inline constexpr int32_t DefaultDrainStallMs = 2000;

class Player final : private DecodeHost {
public:
    // Any thread. Null when the output cannot be set up. `device` is the
    // wave-out service the output plays through; it must outlive the player.
    static std::unique_ptr<Player> Create(WaveOutDevice& device);
    // The same with one more format, offered every path before the built-in
    // ones and reported as `kind`: for front ends and tests that bring a
    // source of their own.
    static std::unique_ptr<Player> CreateWithDecoder(
        WaveOutDevice& device, SourceKind kind, std::unique_ptr<SourceDecoder> decoder);
    ~Player(); // Close, then the output device is closed
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Opens a local item (a device path): the formats are offered the path in
    // the order of the format table (engine/Formats.h) and the first that
    // accepts it wins.
    // Returns 0, the player left closed, when none does. Stops and closes the
    // previous item first.
    int Open(const char16_t* path);
    // Opens a network stream: "http://" or "https://" and what the stream
    // client accepts (sources/HttpStream.h). The connection is made when it
    // plays. Returns 0, the player left closed, for an address it refuses.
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
    // sample rate is 0. Neither waits for a command: any thread (the desktop
    // controls ask for the position on their bus thread) gets an answer
    // while Open reads a file, a Stop joins the decode thread or a seek runs.
    int32_t GetDuration();
    int32_t GetPosition();
    // The same in sample frames (64-bit, never clamped).
    int64_t GetDurationFrames();
    int64_t GetPositionFrames();

    PlayerState GetState() const { return state_.load(std::memory_order_relaxed); }
    SourceKind GetKind() const { return kind_.load(std::memory_order_relaxed); }
    // Sets the notification target (NoWindow: notifications reach nobody).
    void SetWindow(WindowHandle window);

    // Probes without opening the item in the player: 1 when a format of the
    // table takes it (exactly the files Open accepts, memory permitting; a
    // front end's own format of CreateWithDecoder is not asked).
    int IsPlayable(const char16_t* path);
    // Tags of a file that is not open: the first format of the table that
    // recognises the file reads them; 1 when it found tags.
    int ReadFileTags(const char16_t* path, TrackInfo& info);
    // Tags of the open item: those its format read at open, else the ID3
    // reader on its path. Never waits for the command lock (a Stop joining
    // the decode thread): the item's description is copied under a lock of
    // its own, in one piece, and the file is read unlocked.
    int GetTrackInfo(TrackInfo& info);
    // Unchanged when nothing is open. Never waits for the command lock.
    void GetFormatInfo(FormatSummary& out);
    // The device path of the open item; empty when nothing is open. Never
    // waits for the command lock.
    std::u16string GetPath();
    // Why the last playback ended with an error (None after a clean end).
    PlaybackFailure LastFailure() const { return lastFailure_.load(std::memory_order_relaxed); }

    void SetEqualizer(const EqualizerSettings& settings);
    void GetEqualizer(EqualizerSettings& out);
    // Linear preamp factor, 256 = unity (the last SetEqualizer's slider).
    int32_t PreampGain() const override { return preampGain_.load(std::memory_order_relaxed); }

    // Effect 0 Echo, 1 Delay, 2 StereoWiden, 3 Flanger (audio/EffectsChain.h
    // says what each does with the values); any other number is ignored.
    // Any thread, also during playback: the effects guard themselves.
    void SetEffect(int32_t effect, const EffectSettings& settings) { effects_.SetEffect(effect, settings); }
    void GetEffect(int32_t effect, EffectSettings& out) { effects_.GetEffect(effect, out); }
    // Bass boost level 0..20 (clamped), 0.35 dB of shelf a step.
    void SetBassLevel(int32_t level) { effects_.SetBassLevel(level); }
    int32_t GetBassLevel() { return effects_.GetBassLevel(); }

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

    // The network stream's station texts from its response headers (or an ID3
    // tag at its start); absent pointers are skipped. 1 when any is known.
    int GetStationInfo(std::u16string* name, std::u16string* genre, std::u16string* url);
    // The stream's current title (ICY metadata, or the comments of an Ogg
    // stream); WM_PLAYER_STREAMTITLE tells when it changes. 1 when known.
    int GetStreamTitle(std::u16string& title);
    // The title a WM_PLAYER_STREAMTITLE (its StreamTitleMessage's `sequence`) told of,
    // while the stream client keeps it (its last few changes). 1 when kept.
    int GetStreamTitle(uint32_t sequence, std::u16string& title);
    // 0 refused (a capacity the stream client refuses while connected);
    // otherwise every value is applied, the prebuffer lowered to the capacity.
    int SetStreamConfig(const StreamConfig& config);
    void GetStreamConfig(StreamConfig& out);
    // 0 nothing, 1 opened and idle, 2 connecting, 3 buffering, 4 playing.
    int32_t GetStreamStatus();
    // Filled network chunks; 0 unless connecting or later.
    int32_t GetStreamFill();

    // Device volume 0..255 (the stored one while no device is open).
    void SetVolume(int32_t volume);
    int32_t GetVolume();

    // From the next Play on: at most `frames` sample frames of the item reach
    // the output (counted from where playback starts, or the last seek), and
    // the item ends there as if its data ended. Negative: no limit.
    void SetFrameLimit(int64_t frames) { frameLimit_.store(std::max<int64_t>(frames, -1), std::memory_order_relaxed); }
    // The same in milliseconds, for items whose rate is known only once they
    // play (network streams); a frame limit, when set, wins.
    void SetTimeLimit(int64_t ms) { timeLimitMs_.store(std::max<int64_t>(ms, -1), std::memory_order_relaxed); }

    // Whether MP3 files that record their encoder's delay and padding play
    // without them (on by default); takes effect from the next Open.
    void SetGapless(bool on) { gapless_.store(on, std::memory_order_relaxed); }

    // ReplayGain from the item's tags (ID3v2 TXXX frames, Vorbis comments):
    // 0 off, 1 track gain, 2 album gain (other values count as off); off by
    // default. Takes effect from the next Play.
    void SetReplayGainMode(int32_t mode)
    {
        replayGainMode_.store(mode == 1 || mode == 2 ? mode : 0, std::memory_order_relaxed);
    }

    // How long a drain may see no playback progress before it gives up.
    void SetDrainStallLimit(int32_t ms) { drainStallMs_.store(ms, std::memory_order_relaxed); }

private:
    // The factor of the open item in the ReplayGain mode, in 16.16 fixed point.
    int32_t ReplayGainFixed() const;
    explicit Player(std::unique_ptr<WaveOutput> output);

    struct Format {
        SourceKind kind;
        std::unique_ptr<SourceDecoder> decoder;
    };
    // What the queries need of the open item, under itemLock_.
    struct ItemView {
        std::u16string path;
        SourceKind kind = SourceKind::None;
        StreamFormat format;
        std::optional<TrackInfo> tags; // read by the format at open
        std::string formatName; // OpenedItem::formatName
    };

    // DecodeHost: what the decode thread reads of this player and reports.
    CountedLock& DecodeLock() override { return decodeLock_; }
    CountedLock& ResumeLock() override { return resumeLock_; }
    WaveOutput& Output() override { return *output_; }
    EffectsChain* Effects() override { return &effects_; }
    PlaybackFlags& Flags() override { return flags_; }
    OutputConfig Config() override;
    bool PreampOn() override { return preampOn_.load(std::memory_order_relaxed); }
    int32_t DrainStallMs() override { return drainStallMs_.load(std::memory_order_relaxed); }
    PlayerState State() override { return GetState(); }
    void ChangeState(PlayerState state, bool failed) override;
    void PostLevels(int32_t left, int32_t right) override;
    void RunFinished(PlaybackFailure failure) override;
    void FormatFound(const OpenedItem& item) override;

    // The same as ChangeState, only when the state is still `from`; false otherwise.
    bool ChangeStateFrom(PlayerState from, PlayerState to);
    // Posts to the window, when one is set.
    template <MessagePayload Payload> void Post(const Payload& payload)
    {
        const WindowHandle window = window_.load(std::memory_order_relaxed);
        if (window != NoWindow)
            PostMessage(window, payload);
    }
    SourceDecoder* DecoderOf(SourceKind kind);
    // Milliseconds of `frames` at the item's rate, clamped to 0 .. INT32_MAX.
    int32_t ClampedMs(int64_t frames) const;
    int64_t GetDurationMsExact() const;
    int Seek(const LockGuard& commandGuard, int32_t ms);
    void CloseAllKinds(const LockGuard& commandGuard);
    bool AllBuffersQueued();
    // Stopped, and no decode thread about to begin (Play started one that has
    // not posted Starting yet).
    bool IsIdle(const LockGuard& commandGuard);

    // Owned parts.
    std::unique_ptr<WaveOutput> output_;
    EffectsChain effects_;
    // The formats in the order every path is offered to them: a front end's
    // own (CreateWithDecoder) first, then the built-in table's.
    std::vector<Format> formats_;
    // The network stream format, one of formats_ (null when out of memory).
    NetworkStream* stream_ = nullptr;

    // Command side writes under commandLock_; the decode thread gets a copy
    // of what it needs when it starts (Open/Close never run during playback:
    // they Stop first).
    std::u16string path_;
    StreamFormat format_;
    int32_t bitsPerSample_ = 16;
    std::atomic<int32_t> sampleRate_ { 0 }; // format_.sampleRate, for the lock-free queries
    std::atomic<int64_t> totalFrames_ { 0 };
    std::atomic<SourceKind> kind_ { SourceKind::None };

    // The open item for GetTrackInfo and GetFormatInfo: written by Open and
    // Close (under commandLock_ too), read by the queries.
    std::mutex itemLock_;
    ItemView item_;

    // Flags and counters shared with the decode thread.
    PlaybackFlags flags_;
    // Odd while a seek changes the position base and resets the output's
    // count, so GetPositionFrames reads the pair whole without a lock.
    std::atomic<uint32_t> positionChanges_ { 0 };
    struct PositionChange {
        explicit PositionChange(std::atomic<uint32_t>& changes)
            : changes_(changes)
        {
            changes_.fetch_add(1, std::memory_order_acq_rel);
        }
        ~PositionChange() { changes_.fetch_add(1, std::memory_order_release); }
        PositionChange(const PositionChange&) = delete;
        PositionChange& operator=(const PositionChange&) = delete;
        std::atomic<uint32_t>& changes_;
    };
    std::atomic<PlaybackFailure> lastFailure_ { PlaybackFailure::None };

    // Written only by ChangeState (any thread).
    std::atomic<PlayerState> state_ { PlayerState::Stopped };
    std::atomic<WindowHandle> window_ { NoWindow };
    // The levels last posted (left in the low half), so unchanged ones are
    // not posted again; NoLevelsPosted at each item's start.
    static constexpr int64_t NoLevelsPosted = -1;
    std::atomic<int64_t> postedLevels_ { NoLevelsPosted };

    // Settings: written by the command side, read by the decode thread.
    CountedLock settingsLock_; // guards equalizer_ and config_ (taken last, alone)
    EqualizerSettings equalizer_;
    OutputConfig config_;
    std::atomic<bool> preampOn_ { false };
    std::atomic<int32_t> preampGain_ { 256 };
    std::atomic<int32_t> drainStallMs_ { DefaultDrainStallMs };
    std::atomic<int64_t> frameLimit_ { -1 };
    std::atomic<bool> gapless_ { true };
    std::atomic<int32_t> replayGainMode_ { 0 };
    ReplayGainValues replayGain_; // of the open item; under commandLock_
    std::atomic<int64_t> timeLimitMs_ { -1 };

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
