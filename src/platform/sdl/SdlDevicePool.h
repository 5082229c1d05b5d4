#pragma once
// SDL's playback devices as the SDL wave-out streams use them (for this
// folder and its tests only).
//
// Closing an SDL device waits for SDL's audio thread to play out what it
// holds, which takes from a few hundred milliseconds up to two seconds on a
// sound server; opening one costs a connection. So a stream never opens or
// closes a device itself: it takes a running device from the pool and gives
// it back. The pool keeps the last device given back running on silence for
// a while, and the next stream of the same format (the next track) takes it
// over, gap-free and at no cost; a stream of another format gets its device
// only once the kept one's audio has been heard, so the two never sound
// together. Every other device is closed on the pool's own thread, so
// neither the player's threads nor its window wait for SDL.
// A device a stream takes again (after a discard or a long pause) is opened
// on a thread of the pool too (OpenLater; its own, so a slow close never
// delays it), as SDL's open may wait long for the sound server; only a
// stream's first device is opened by the caller (the output's opener
// thread).

#include "platform/WaveOut.h"
#include "platform/sdl/SdlLibrary.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tolvo {

// SDL's audio subsystem, started for as long as the object lives (SDL
// counts). It runs only while a device is open: started, SDL's ALSA backend
// looks for new devices ten times a second, which an idle player must not pay.
class SdlAudio {
public:
    explicit SdlAudio(const SdlLibrary& sdl);
    SdlAudio(const SdlAudio&) = delete;
    SdlAudio& operator=(const SdlAudio&) = delete;
    ~SdlAudio();
    bool Started() const { return started_; }
    // Whether anyone holds SDL's audio subsystem.
    static bool Running(const SdlLibrary& sdl);

private:
    const SdlLibrary& sdl_;
    const bool started_;
};

// What an SDL device plays: called on SDL's audio thread for every period.
class SdlFeed {
public:
    struct Filled {
        uint32_t bytes = 0; // audio copied to the front of the block
        bool starved = false; // playing, but nothing more queued yet
    };
    // Copies up to `length` bytes of audio to `out`; the device fills the
    // rest of its period.
    virtual Filled Fill(uint8_t* out, uint32_t length) = 0;

protected:
    ~SdlFeed() = default;
};

// How long a device's period waits for its feed's audio before the rest of
// it is silence.
struct SdlPeriodWaits {
    uint32_t refillMs = 0; // a period whose feed ran out while it played
    uint32_t firstAudioMs = 0; // the periods before the device's first audio, from its open
};

// One open, running SDL playback device for one PCM format. It plays the
// attached feed, or silence while none is attached. Destroying it closes the
// device (and waits for SDL's audio thread), then lets SDL's audio stop.
//
// A new device sends no silence before its first audio: its periods wait for
// that audio (up to `firstAudioMs` from the open). Silence the sound server
// took would play ahead of the first audio, a period or more of it, and the
// stream is held paused for its prebuffer just after the device opens.
//
// A period whose feed runs out while it plays (the end of an item) waits up
// to `refillMs` for more audio, from that feed or from the next one
// attached, before the rest is silence: the next item's stream, which takes
// this device over a few milliseconds later, then starts right after the
// last one's audio instead of at the next period, up to 200 ms later. SDL
// calls for a period once the device has taken the one before, so it holds
// about a period of audio meanwhile; the wait stays well inside that.
class SdlPlayback {
public:
    static std::unique_ptr<SdlPlayback> Open(
        const SdlLibrary& sdl, const WaveFormat& format, SdlPeriodWaits waits, std::atomic<int32_t>& openCount);
    ~SdlPlayback();
    SdlPlayback(const SdlPlayback&) = delete;
    SdlPlayback& operator=(const SdlPlayback&) = delete;

    const WaveFormat& Format() const { return format_; }
    // SDL reports the device stopped: it went away.
    bool Stopped() const;
    // From now on SDL's audio thread calls `feed` (until Detach).
    void Attach(SdlFeed* feed);
    // Returns once no call into the feed runs or will come.
    void Detach();
    // The attached feed may have audio again: a period waiting for it looks
    // once more. Any thread, any lock held (refillMutex_ is the innermost).
    void Refilled();
    // Before a close that must not cut the end of what was played (the
    // program ends right after its last item, or the next item has another
    // format and so another device, whose audio would sound together with
    // this one's): waits until the audio the device handed the sound server
    // has been heard, at most a second.
    void PlayOut();

private:
    using Deadline = std::chrono::steady_clock::time_point;

    SdlPlayback(const SdlLibrary& sdl, const WaveFormat& format, SdlPeriodWaits waits, std::atomic<int32_t>& openCount);
    static void SDLCALL Callback(void* user, Uint8* out, int length);
    void Play(uint8_t* out, uint32_t length);
    SdlFeed::Filled FillFromFeed(uint8_t* out, uint32_t length);
    SdlFeed::Filled WaitForFirstAudio(uint8_t* out, uint32_t length, uint64_t& seen);
    void NoteAudioHeardAt(int64_t calledAt, int64_t frames);
    uint64_t Refills();
    // Waits until a refill after `seen` (true, `seen` moves on) or until the
    // deadline or the close (false).
    bool WaitForRefill(uint64_t& seen, Deadline deadline);

    const SdlLibrary& sdl_;
    std::optional<SdlAudio> audio_; // started before the device opens, stopped after it closes
    const WaveFormat format_;
    const uint8_t silence_;
    const SdlPeriodWaits waits_;
    std::atomic<int32_t>& openCount_;
    SDL_AudioDeviceID id_ = 0;
    // SDL's audio thread only (set before it starts):
    Deadline firstAudioBy_ {}; // the periods before the first audio wait for it until then
    bool playedAudio_ = false;
    int64_t firstAudioMs_ = 0; // when the first period with audio was called for
    int64_t periods_ = 0; // periods called for since then, that one included
    // When the last audio handed to the device has been heard (0: none
    // yet). The device plays on from its first audio, one period after the
    // other, so that audio ends as many frames after the first period began;
    // never before its own period was called for and played, should the
    // device have fallen behind; then the sound server's own latency.
    std::atomic<int64_t> heardAtMs_ { 0 };
    uint32_t periodFrames_ = 0;
    std::mutex feedMutex_; // held by SDL's audio thread while it calls the feed
    SdlFeed* feed_ = nullptr;

    std::mutex refillMutex_;
    // refillMutex_:
    std::condition_variable refilled_;
    uint64_t refills_ = 0; // Refilled and Attach calls so far
    bool closing_ = false; // the destructor runs: no period waits any more
};

// What waits for a device the pool opens on its own thread.
class SdlDeviceTaker {
public:
    // The pool's opener thread, no lock of the pool held: the device opened for the
    // request, or null when SDL refused one.
    virtual void DeviceOpened(std::unique_ptr<SdlPlayback> device) = 0;

protected:
    ~SdlDeviceTaker() = default;
};

class SdlDevicePool {
public:
    // A device given back is kept running for `keepMs` (0: closed at once);
    // the periods of a device wait for its feed's audio as `waits` says.
    SdlDevicePool(const SdlLibrary& sdl, uint32_t keepMs, SdlPeriodWaits waits);
    ~SdlDevicePool(); // closes every device, waiting for each
    SdlDevicePool(const SdlDevicePool&) = delete;
    SdlDevicePool& operator=(const SdlDevicePool&) = delete;

    // A running device for `format`, nothing attached: the kept one when it
    // has that format and still works, otherwise a new one, once what the
    // kept one played has been heard; null when SDL refuses.
    std::unique_ptr<SdlPlayback> Take(const WaveFormat& format);
    // The same on the pool's opener thread: the device is handed to `taker` when
    // it is there, so the caller never waits for SDL's open (a sound server
    // slow to answer). One request of a taker at a time; a taker calls
    // CancelOpen before it goes away.
    void OpenLater(const WaveFormat& format, SdlDeviceTaker* taker);
    // Drops the request of `taker`: a queued one goes, the device of one
    // under way is kept for the next stream when it comes. Returns once no
    // hand-over to `taker` runs or will come; never waits for SDL's open.
    // Not with a lock held that the taker's DeviceOpened takes.
    void CancelOpen(SdlDeviceTaker* taker);
    // Gives back a device that still works, detached: it is kept for the
    // next stream of its format.
    void Keep(std::unique_ptr<SdlPlayback> device);
    // Gives back a device to close (detached), on the pool's thread.
    void Close(std::unique_ptr<SdlPlayback> device);
    // Closes the kept device and returns once every close has finished.
    void CloseUnused();

    int32_t DevicesOpen() const { return open_.load(); }
    int32_t DeviceOpens() const { return opens_.load(); }

private:
    // Devices open at once (SDL refuses a 17th) before a Take waits for closes.
    static constexpr int32_t MaxOpenDevices = 8;

    void CloseLater(std::unique_ptr<SdlPlayback> device, std::unique_lock<std::mutex>& lock);
    void CloseSideBySide(std::vector<std::unique_ptr<SdlPlayback>> devices);
    void KeepDevice(std::unique_ptr<SdlPlayback> device, std::unique_lock<std::mutex>& lock);
    void OpenRequested(std::unique_lock<std::mutex>& lock);
    void Run();
    void RunOpener();

    struct OpenRequest {
        WaveFormat format;
        SdlDeviceTaker* taker = nullptr;
    };

    const SdlLibrary& sdl_;
    const uint32_t keepMs_;
    const SdlPeriodWaits waits_;
    std::atomic<int32_t> open_ { 0 };
    std::atomic<int32_t> opens_ { 0 };

    std::mutex mutex_;
    // mutex_:
    std::condition_variable wake_; // work for the thread
    std::condition_variable settled_; // a round of closes finished
    std::unique_ptr<SdlPlayback> kept_;
    int64_t keptUntilMs_ = 0;
    std::vector<std::unique_ptr<SdlPlayback>> closing_;
    int32_t closesUnderWay_ = 0;
    std::deque<OpenRequest> openRequests_; // OpenLater's, in order
    SdlDeviceTaker* openingFor_ = nullptr; // the request being opened (null: none, or cancelled)
    SdlDeviceTaker* handingTo_ = nullptr; // DeviceOpened runs for it
    std::condition_variable handedOver_;
    std::condition_variable openWake_; // a request for the opener
    bool quit_ = false;
    std::thread thread_; // started with the first device given back
    std::thread opener_; // started with the first OpenLater
};

} // namespace tolvo
