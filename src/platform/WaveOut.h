#pragma once
// The wave-out service: the sound device as the program's output sees it.
//
// A WaveOutDevice opens streams for one PCM format. A stream takes buffers
// with Write, plays them strictly in write order and reports each finished
// buffer, once, through the done callback given at open. Four backends:
//   - "pulse":     the real sound device through the sound server's client
//                  library (WaveOutPulse.h);
//   - "sdl":       the real sound device through SDL2 audio (WaveOutSdl.h);
//   - "wav:FILE":  a WAV-file sink that finishes every buffer as soon as it is
//                  written, so a run goes as fast as decoding (WaveOutWav.h);
//   - "sim":       a simulated device whose playback clock a test advances
//                  (WaveOutSim.h).
// CreateWaveOutDevice (platform/backends) picks one by that name at start.
//
// What every backend guarantees, and the output relies on:
//   - A stream starts running. Pause holds it: written buffers queue silently
//     and the position stands still until Restart.
//   - Done callbacks arrive in write order, one per written buffer, on a
//     thread of the backend (the WAV sink: on the thread whose Write or
//     Restart finished the buffer). The callback must not call the stream.
//   - Reset drops every queued buffer, reports each as done and returns only
//     after all those callbacks have run, and those of buffers that finished
//     playing before it: no callback for a buffer written before a Reset
//     comes after it returns. The position goes back to 0 and the stream
//     stays paused until Restart.
//   - Position counts sample frames played since open or the last Reset, in
//     64 bits, and does not advance while paused.
//   - The volume is one word, left channel in the low 16 bits, right in the
//     high 16 bits, stored and read back exactly as given.
//   - A device that goes away (unplugged, the sound server stopped) reports
//     every queued buffer done; from then on Lost() is true and Write fails.
//     Nothing waits for ever on a lost device.
//   - Destroying a stream closes the device; buffers still queued are
//     reported done first.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace tolvo {

// Results of the service's calls, with the values the program was written
// against.
enum WaveResult : int32_t {
    WaveOk = 0,
    WaveError = 1, // unspecified failure (the device refused or is lost)
    WaveBadDevice = 2, // no such device
    WaveBusy = 4, // the device is in use; worth retrying
    WaveNoMemory = 7,
    WaveBadParam = 11,
    WaveBadFormat = 32, // the device does not take this format
};

// A PCM format: format tag 1, 1 or 2 channels, 8-bit unsigned or 16-bit
// signed little-endian interleaved samples.
struct WaveFormat {
    uint16_t formatTag = 1;
    uint16_t channels = 0;
    uint32_t samplesPerSec = 0;
    uint32_t avgBytesPerSec = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;

    // Fills the derived fields (byte rate, block align) from the three.
    static WaveFormat Pcm(uint16_t channels, uint32_t rate, uint16_t bits);
    bool operator==(const WaveFormat&) const = default;
};

// One buffer handed to a stream, with the fields of a wave-out header.
// The owner fills data and bytesRecorded before Write; a stream reads
// bytesRecorded bytes from data and touches nothing else. `user` and
// `inDevice` belong to the owner (the output keeps them under its own lock).
struct WaveBuffer {
    uint8_t* data = nullptr;
    uint32_t bufferLength = 0; // capacity in bytes
    uint32_t bytesRecorded = 0; // bytes to play
    uintptr_t user = 0;
    uint32_t flags = 0;
    uint32_t loops = 0;
    bool inDevice = false; // written and not yet reported done
};

// Called once per finished (or dropped) buffer, in write order.
using WaveDoneCallback = std::function<void(WaveBuffer* buffer)>;

// One open device. Every method may be called from any thread except the
// done callback's; the output serialises its calls under its device lock,
// but for Position, SetVolume, GetVolume and Lost, which it may call while
// another call runs on another thread (a Restart that waits for the sound
// server): every backend answers those at once, under a lock of its own.
class WaveOutStream {
public:
    virtual ~WaveOutStream() = default;

    // Queues `buffer` (bytesRecorded > 0, a whole number of frames) behind the
    // ones already queued. WaveOk, or WaveError when the device is lost (the
    // buffer is then not queued and no callback comes for it).
    virtual int32_t Write(WaveBuffer* buffer) = 0;
    // Holds playback / resumes it. WaveOk, or WaveError when lost.
    virtual int32_t Pause() = 0;
    virtual int32_t Restart() = 0;
    // See the header comment. Returns once every dropped buffer's done
    // callback has run. Always WaveOk.
    virtual int32_t Reset() = 0;
    // After a Reset for a seek or a stop: drops what the device already
    // handed to the system's sound service instead of letting it play out,
    // so that what is written next is heard at once. Backends that hold
    // nothing beyond their own queue do nothing.
    virtual void Discard() {}
    // Sample frames played since open or the last Reset.
    virtual int64_t Position() = 0;
    // Frames a drain at the end of an item may leave unplayed: a stream
    // destroyed with every buffer reported done still plays that much (the
    // sound server's buffer), and the next item's stream, taking the same
    // server stream over, follows it without a gap. 0: the drain waits for
    // the position.
    virtual int64_t DrainSlackFrames() { return 0; }
    virtual int32_t SetVolume(uint32_t volume) = 0;
    virtual uint32_t GetVolume() = 0;
    // True once the device has gone away.
    virtual bool Lost() = 0;
};

// The service: device count and open. Backends are safe to call from any
// thread.
class WaveOutDevice {
public:
    virtual ~WaveOutDevice() = default;

    // Number of output devices the system has (0: nothing can be opened).
    virtual int32_t DeviceCount() = 0;
    // Opens the default device for `format` exactly (no conversion by the
    // caller). On WaveOk `stream` holds the open stream, running; otherwise it
    // is left empty and the result says why (WaveBusy may be retried). The
    // callback must outlive the stream.
    virtual int32_t Open(const WaveFormat& format, WaveDoneCallback done, std::unique_ptr<WaveOutStream>& stream) = 0;
    // Waits before the next attempt after WaveBusy. Real devices sleep; the
    // simulated device only counts, so tests never wait on the wall clock.
    virtual void PauseBeforeRetry(uint32_t ms);
    // The program ends: every wait for the device under way (an open that
    // waits for a sound server that does not answer) ends at once and its
    // call fails, and so does every later one, so an exit never waits on the
    // server. Audio a server that answers already holds still plays out at
    // the device's end. Any thread; backends whose calls never wait long do
    // nothing.
    virtual void EndWaits() {}
};

} // namespace tolvo
