#pragma once
// The WAV-file sink: a wave-out device that writes what it is given to a
// RIFF/WAVE file and reports every buffer done as soon as it is written, so
// a run goes as fast as decoding allows. The volume word is kept and read
// back but not applied: the file holds the PCM at unity.
//
// The file is valid at every moment: it is created with an empty header, and
// the header's sizes are rewritten after every buffer, so a run that is cut
// short (Ctrl-C, a kill, a crash) leaves a playable file of what came so far.
// A path that is not a regular file (/dev/null, a pipe) is written straight
// through instead: one header, with the largest sizes (a length not known),
// right before the first audio.
// Streams open one at a time and append to the same file; a new format is
// taken only while no audio has been written (the header is rewritten),
// after that a different format is refused with WaveBadFormat. A write error
// (disk full) or reaching the format's 4 GiB limit loses the device: the
// item ends with an error.
//
// Meant for the output's direct mode: in feeder mode the file would also get
// the feeder's silence, as fast as the feeder can make it.

#include "platform/WaveOut.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tolvo {

class WavFileWaveOutDevice final : public WaveOutDevice {
public:
    // Creates (or truncates) the file at a host path with an empty header.
    // Null when it cannot be created.
    static std::unique_ptr<WavFileWaveOutDevice> Create(const std::string& hostPath);
    ~WavFileWaveOutDevice() override; // streams must be destroyed first

    int32_t DeviceCount() override { return 1; }
    int32_t Open(const WaveFormat& format, WaveDoneCallback done, std::unique_ptr<WaveOutStream>& stream) override;

    // Audio bytes in the file so far. Any thread.
    uint64_t DataBytes() const;

    struct Sink;

private:
    explicit WavFileWaveOutDevice(std::shared_ptr<Sink> sink);
    std::shared_ptr<Sink> sink_;
};

} // namespace tolvo
