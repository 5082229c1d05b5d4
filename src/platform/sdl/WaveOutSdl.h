#pragma once
// The real sound device through SDL2 audio (PipeWire, PulseAudio or ALSA, as
// the machine has them). The stream opens the default device for the exact
// format asked (SDL converts to the server's format) and keeps its own FIFO
// of written buffers: SDL's audio callback pulls bytes from its head, counts
// played frames, applies the volume and hands each finished buffer to a
// completion thread, which runs the done callback outside SDL's audio lock.
// While paused the callback sends silence and the position stands still.
//
// A device that goes away is noticed by a watchdog on the completion thread
// (every half second): SDL reports the device stopped, or its callback has
// not run for 2 s while audio is queued and not paused. Every queued buffer is then reported done,
// Lost() becomes true and writes fail, so the output never waits for ever.
//
// SDL open failures are never "busy": they are reported as WaveError.
//
// SDL is loaded at run time on the first Create (SdlLibrary.h), so programs
// that never open this backend never map it.

#include "platform/WaveOut.h"

#include <memory>

namespace tolvo {

class SdlLibrary;

class SdlWaveOutDevice final : public WaveOutDevice {
public:
    // Loads SDL and tries its audio subsystem; null when SDL cannot be
    // loaded or its audio cannot start. The subsystem then runs only while
    // a stream is open or the devices are counted.
    static std::unique_ptr<SdlWaveOutDevice> Create();
    ~SdlWaveOutDevice() override; // streams must be destroyed first

    // SDL's output devices; 1 when SDL cannot count them (the default
    // device is still there).
    int32_t DeviceCount() override;
    int32_t Open(const WaveFormat& format, WaveDoneCallback done,
                 std::unique_ptr<WaveOutStream>& stream) override;

private:
    explicit SdlWaveOutDevice(const SdlLibrary& sdl)
        : sdl_(sdl)
    {
    }

    const SdlLibrary& sdl_; // the process's, kept until exit
};

} // namespace tolvo
