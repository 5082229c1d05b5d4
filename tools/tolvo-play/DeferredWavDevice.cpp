/*
 * Opens streams on one WAV file, retrying its creation on each Open until it succeeds.
 */
#include "DeferredWavDevice.h"

#include <cerrno>

namespace tolvo::play {

int32_t DeferredWavDevice::Open(const WaveFormat& format, WaveDoneCallback done, std::unique_ptr<WaveOutStream>& stream)
{
    if (!file_) {
        errno = 0;
        file_ = WavFileWaveOutDevice::Create(path_);
        if (!file_) {
            // EIO when errno stayed 0, because a stored 0 means no error.
            createError_ = errno != 0 ? errno : EIO;
            return WaveError;
        }
    }
    return file_->Open(format, std::move(done), stream);
}

} // namespace tolvo::play
