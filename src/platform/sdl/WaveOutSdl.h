#pragma once
// The real sound device through SDL2 audio (PipeWire, PulseAudio or ALSA, as
// the machine has them). The stream opens the default device for the exact
// format asked (SDL converts to the server's format) and keeps its own FIFO
// of written buffers: SDL's audio callback pulls bytes from its head, counts
// played frames, applies the volume and hands each finished buffer to a
// completion thread, which runs the done callback outside SDL's audio lock.
//
// While paused the callback sends silence and the position stands still. SDL
// cannot rest its audio thread short of closing the device, so a stream
// paused for a second (pausedCloseMs) closes it and lets SDL's audio
// subsystem stop unless something else holds it: a paused player then costs
// nothing, and its completion thread sleeps until a buffer is reported or
// Restart. Restart opens the device again for the same format and carries
// on with the queued buffers where they stood; the position and the volume
// are kept. A shorter pause (a seek, a quick pause and resume) keeps the
// device open. A device that cannot be opened again (the sound server went
// away meanwhile) is lost.
//
// A device that goes away is noticed by a watchdog on the completion thread
// (every half second while the device is open): SDL reports the device
// stopped, or its callback has not run for 2 s while audio is queued and not
// paused. Every queued buffer is then reported done, Lost() becomes true and
// writes fail, so the output never waits for ever.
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

class SdlLibrary;

// How long a paused stream keeps SDL's device open, and how often its
// watchdog looks while the device is open (the close comes at the first look
// past the limit). A look wakes the completion thread, so they are sparse;
// tests shorten both.
struct SdlWaveOutTiming {
    uint32_t pausedCloseMs = 1000;
    uint32_t watchdogMs = 500;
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
    int32_t Open(const WaveFormat& format, WaveDoneCallback done,
                 std::unique_ptr<WaveOutStream>& stream) override;

    // What the streams hold of SDL, for tests: the devices open now, the
    // opens so far (a reopen after a long pause counts too) and whether SDL's
    // audio subsystem runs at all, for anyone.
    int32_t DevicesOpen() const { return devicesOpen_.load(); }
    int32_t DeviceOpens() const { return deviceOpens_.load(); }
    bool AudioRunning() const;

private:
    SdlWaveOutDevice(const SdlLibrary& sdl, SdlWaveOutTiming timing)
        : sdl_(sdl)
        , timing_(timing)
    {
    }

    const SdlLibrary& sdl_; // the process's, kept until exit
    const SdlWaveOutTiming timing_;
    std::atomic<int32_t> devicesOpen_ { 0 };
    std::atomic<int32_t> deviceOpens_ { 0 };
};

} // namespace tolvo
