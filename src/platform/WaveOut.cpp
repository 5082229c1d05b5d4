#include "platform/WaveOut.h"

#include "platform/WaveOutSdl.h"
#include "platform/WaveOutSim.h"
#include "platform/WaveOutWav.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace tolvo {

WaveFormat WaveFormat::Pcm(uint16_t channels, uint32_t rate, uint16_t bits)
{
    WaveFormat format;
    format.formatTag = 1;
    format.channels = channels;
    format.samplesPerSec = rate;
    format.bitsPerSample = bits;
    format.blockAlign = static_cast<uint16_t>(channels * bits / 8);
    format.avgBytesPerSec = rate * format.blockAlign;
    return format;
}

void WaveOutDevice::PauseBeforeRetry(uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::unique_ptr<WaveOutDevice> CreateWaveOutDevice(std::string_view name)
{
    constexpr std::string_view WavPrefix = "wav:";
    if (name == "sdl")
        return SdlWaveOutDevice::Create();
    if (name == "sim")
        return std::make_unique<SimWaveOutDevice>();
    if (name.starts_with(WavPrefix) && name.size() > WavPrefix.size())
        return WavFileWaveOutDevice::Create(std::string(name.substr(WavPrefix.size())));
    return nullptr;
}

std::unique_ptr<WaveOutDevice> CreateWaveOutDeviceFromEnvironment()
{
    const char* name = std::getenv("TOLVO_AUDIO");
    return CreateWaveOutDevice(name && *name ? name : "sdl");
}

} // namespace tolvo
