/*
 * Computes the derived fields of a PCM format and supplies the default retry pause, which blocks
 * the calling thread.
 */
#include "platform/WaveOut.h"

#include <chrono>
#include <thread>

namespace tolvo {

WaveFormat WaveFormat::Pcm(uint16_t channels, uint32_t rate, uint16_t bits)
{
    WaveFormat format;
    format.formatTag = 1;
    format.channels = channels;
    format.samplesPerSec = rate;
    format.bitsPerSample = bits;
    // 16-bit stereo gives 2 * 16 / 8 = 4 bytes a frame, so 44100 Hz needs 176400 bytes a second.
    format.blockAlign = static_cast<uint16_t>(channels * bits / 8);
    format.avgBytesPerSec = rate * format.blockAlign;
    return format;
}

void WaveOutDevice::PauseBeforeRetry(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

} // namespace tolvo
