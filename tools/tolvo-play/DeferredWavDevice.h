#pragma once
// The sound device of tolvo-play --output.

#include "platform/WaveOut.h"
#include "platform/sim/WaveOutWav.h"

#include <atomic>
#include <memory>
#include <string>

namespace tolvo::play {

// The WAV file of --output, created when the first item starts playing: an
// input that does not open leaves no file behind (and truncates none).
class DeferredWavDevice final : public WaveOutDevice {
public:
    explicit DeferredWavDevice(std::string path)
        : path_(std::move(path))
    {
    }

    int32_t DeviceCount() override { return 1; }
    int32_t Open(const WaveFormat& format, WaveDoneCallback done, std::unique_ptr<WaveOutStream>& stream) override;

    // The error that kept the file from being created, 0 when none did.
    int CreateError() const { return createError_.load(); }

private:
    const std::string path_;
    std::unique_ptr<WavFileWaveOutDevice> file_; // the output's opener thread, one open at a time
    std::atomic<int> createError_ { 0 };
};

} // namespace tolvo::play
