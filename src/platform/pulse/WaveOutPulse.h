#pragma once
// The real sound device through the sound server's own client library
// (PulseAudio, or PipeWire serving the same protocol), with the asynchronous
// API on a threaded mainloop. One connection for the device, made on first
// use and made again after the server went away; one server stream for each
// open wave-out stream.
//
// A stream keeps its own FIFO of written buffers and hands their bytes to
// the server as the server asks for them; a buffer is reported done once the
// server holds all of it, on a completion thread outside every lock. The
// server's own calls do the rest, so every change is heard at once:
//   - Pause corks the server stream: it stops at what was heard, and what
//     the server holds plays on after Restart, which uncorks it;
//   - Discard (after a Reset for a seek or a stop) flushes the server's
//     buffer, so the next audio is the next heard;
//   - Position is what the server has played: the frames written since the
//     last Reset less the stream's latency as the server's timing reports it
//     (interpolated between its reports), never going back, standing still
//     while corked;
//   - the volume is the server stream's own, so a change is heard at once
//     rather than after the buffer.
// While an item starts the server's buffer target is short (startTargetMs),
// so the first audio reaches the sink at once; once the stream has played a
// while (raiseAfterMs) the target grows (playTargetMs), so the server and
// this process wake up rarely while it plays. Pauses, seeks and stops do
// not depend on the target: cork and flush act on what the server holds.
//
// Streams come from a small pool, as SDL's devices do: a stream given back
// at the end of an item plays on what the server holds for keptMs, and the
// next stream of the same format takes it over, so the next track follows
// without a gap. Its drain may end that much early (DrainSlackFrames): the
// server's buffer, at most drainSlackMs, plays out while the next item
// starts. A stream given back while corked is flushed first. A kept stream
// is closed only once what it holds has been heard (closing drops what the
// sink still holds): a stream of another format (the next item's) opens only
// then, and at the end the device waits for that too (at most serverWaitMs).
//
// A server that goes away (stopped, killed) fails the connection and every
// stream on it: their queued buffers are reported done, Lost() turns true and
// writes fail. A server that stops answering is noticed by a watchdog on the
// completion thread: audio waits, the stream is neither held nor corked, and
// the server has asked for nothing for stallLimitMs past the target. Every
// wait for the server (connecting, a new stream, the last play-out) has a
// limit (serverWaitMs).
//
// libpulse is loaded at run time on the first Create (PulseLibrary.h), so
// programs that never use this backend never map it; the server is first
// contacted by DeviceCount or Open.

#include "platform/WaveOut.h"

#include <atomic>
#include <cstdint>
#include <memory>

struct pa_time_event;

namespace tolvo {

class PulseLibrary;
class PulseLoop;
class PulsePlayback;

// The times of the backend; tests shorten some.
struct PulseWaveOutTiming {
    uint32_t startTargetMs = 40; // the server's buffer while an item starts
    uint32_t playTargetMs = 1000; // and once it has played raiseAfterMs
    uint32_t raiseAfterMs = 1500;
    uint32_t keptMs = 1000; // a stream given back waits this long for the next item
    uint32_t drainSlackMs = 200; // audio a drain may leave to the server at an item's end
    uint32_t serverWaitMs = 3000; // the longest wait for the server's answer
    uint32_t watchdogMs = 500;
    uint32_t stallLimitMs = 2000; // past the target, without a request from the server
};

// What a first contact with the sound server found.
enum class PulseServer {
    Answers,
    Silent, // it took the connection and did not answer in time (stopped, hung)
    Absent, // no server (nothing listens, or it refused)
};

class PulseWaveOutDevice final : public WaveOutDevice {
public:
    // Loads libpulse and starts its mainloop thread; null when the library
    // cannot be loaded. Does not contact the server yet.
    static std::unique_ptr<PulseWaveOutDevice> Create(PulseWaveOutTiming timing = {});
    ~PulseWaveOutDevice() override; // streams must be destroyed first

    // 1 when the server answers (connecting if need be), else 0.
    int32_t DeviceCount() override;
    // Contacts the server as DeviceCount does (one wait of serverWaitMs at
    // most), and says what it found.
    PulseServer Probe();
    void EndWaits() override;
    int32_t Open(const WaveFormat& format, WaveDoneCallback done, std::unique_ptr<WaveOutStream>& stream) override;

    // For tests: server streams alive now (a kept one too) and made so far,
    // and the connections made so far.
    int32_t StreamsAlive() const { return alive_.load(); }
    int32_t StreamsMade() const { return made_.load(); }
    int32_t Connections() const { return connections_.load(); }
    // Closes the stream kept for the next item, without waiting for it to
    // play out.
    void CloseKeptStream();

    // Used by the streams (same file).
    std::unique_ptr<PulsePlayback> TakePlayback(const WaveFormat& format);
    void GiveBack(std::unique_ptr<PulsePlayback> playback);
    PulseLoop& Loop() { return *loop_; }
    const PulseLibrary& Library() const { return pa_; }
    const PulseWaveOutTiming& Timing() const { return timing_; }

private:
    PulseWaveOutDevice(const PulseLibrary& pa, PulseWaveOutTiming timing, std::unique_ptr<PulseLoop> loop);
    void CloseKept();

    const PulseLibrary& pa_;
    const PulseWaveOutTiming timing_;
    std::unique_ptr<PulseLoop> loop_;
    std::atomic<int32_t> alive_ { 0 };
    std::atomic<int32_t> made_ { 0 };
    std::atomic<int32_t> connections_ { 0 };
    // The mainloop lock:
    std::unique_ptr<PulsePlayback> kept_;
    int64_t keptHeardAtMs_ = 0; // when what the kept stream holds has been heard
    ::pa_time_event* keptTimer_ = nullptr;
};

} // namespace tolvo
