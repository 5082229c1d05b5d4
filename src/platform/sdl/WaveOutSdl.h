#pragma once
// The real sound device through SDL2 audio (PipeWire, PulseAudio or ALSA, as
// the machine has them). A stream plays on a running SDL device of the exact
// format asked (SDL converts to the server's format) and keeps its own FIFO
// of written buffers: SDL's audio callback pulls bytes from its head, counts
// played frames, applies the volume and hands each finished buffer to a
// completion thread, which runs the done callback outside SDL's audio lock.
//
// Devices come from a pool (SdlDevicePool.h) and go back to it when a stream
// ends: the last one keeps running for a second, so the next stream of the
// same format (the next track) plays on it with no gap, and SDL's slow close
// (it plays out what it holds, up to two seconds) happens on the pool's
// thread, never on the player's or the window's.
//
// While paused the callback sends silence and the position stands still. SDL
// cannot rest its audio thread short of closing the device, so a stream
// paused for a second (pausedCloseMs) lets its device go and SDL's audio
// subsystem stops unless something else holds it: a paused player then costs
// nothing, and its completion thread sleeps until a buffer is reported or
// Restart. Restart asks for a device again for the same format and returns
// at once: the pool opens it on a thread of its own (SDL's open may wait long for
// the sound server), and the stream carries on with the queued buffers where
// they stood once it is there; the position and the volume are kept. A
// shorter pause (a seek, a quick pause and resume) keeps the device. A
// stream that gets no device again (the sound server went away meanwhile) is
// lost. A Discard's fresh device comes the same way.
//
// A device that goes away is noticed by a watchdog on the completion thread
// (every half second while the device is open): SDL reports the device
// stopped, or its callback has not run for 2 s while audio is queued and not
// paused. Every queued buffer is then reported done, Lost() becomes true and
// writes fail, so the output never waits for ever. A lost stream has nothing
// left to watch: its watchdog rests from then on, as while a paused stream
// has let its device go, and nothing but the stream's end wakes it again.
//
// SDL open failures are never "busy": they are reported as WaveError.
//
// SDL is loaded at run time on the first Create (SdlLibrary.h), so programs
// that never open this backend never map it.

#include "platform/WaveOut.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace tolvo {

class SdlDevicePool;
class SdlLibrary;

// How long a paused stream keeps SDL's device open, and how often its
// watchdog looks while the device is open (the close comes at the first look
// past the limit). A look wakes the completion thread, so they are sparse;
// tests shorten both.
// A device a stream has let go runs on silence for keptMs, so that the next
// stream of its format (the next track) takes it over instead of opening one.
struct SdlWaveOutTiming {
    uint32_t pausedCloseMs = 1000;
    uint32_t watchdogMs = 500;
    uint32_t keptMs = 1000;
    // How long a device period whose stream ran out waits for more audio
    // (the next item's stream) before the rest of it is silence; well under
    // the shortest period (100 ms).
    uint32_t refillWaitMs = 40;
    // How long a new device waits for its stream's first audio (the
    // prebuffer of a Restart after an open) before it starts on silence,
    // which would then play ahead of that audio.
    uint32_t firstAudioWaitMs = 1000;
};

class SdlWaveOutDevice final : public WaveOutDevice {
public:
    // Loads SDL and tries its audio subsystem; null when SDL cannot be
    // loaded or its audio cannot start. The subsystem then runs only while
    // a stream's device is open or the devices are counted.
    static std::unique_ptr<SdlWaveOutDevice> Create(SdlWaveOutTiming timing = {});
    ~SdlWaveOutDevice() override; // streams must be destroyed first

    // SDL's output devices; 1 when SDL cannot count them (the default
    // device is still there).
    int32_t DeviceCount() override;
    int32_t Open(const WaveFormat& format, WaveDoneCallback done, std::unique_ptr<WaveOutStream>& stream) override;

    // What the streams hold of SDL, for tests: the SDL devices open now
    // (kept and closing ones too), the opens so far (a reopen after a long
    // pause counts too) and whether SDL's audio subsystem runs at all, for
    // anyone.
    int32_t DevicesOpen() const;
    int32_t DeviceOpens() const;
    bool AudioRunning() const;
    // The watchdog looks of every stream so far, for tests: a resting
    // watchdog adds none.
    int64_t WatchdogLooks() const;
    // Closes the device kept for the next stream and returns once every
    // close has finished (SDL has then written all it was given).
    void CloseUnusedDevices();

private:
    SdlWaveOutDevice(const SdlLibrary& sdl, SdlWaveOutTiming timing);

    const SdlLibrary& sdl_; // the process's, kept until exit
    const SdlWaveOutTiming timing_;
    std::unique_ptr<SdlDevicePool> pool_;
    std::atomic<int64_t> watchdogLooks_ { 0 };
};

} // namespace tolvo
