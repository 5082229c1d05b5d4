// Kept apart from the window and display choices so that a program that only
// plays sound (tolvo-play) links no SDL video code and loads SDL only when the
// sound device opens.
#include "platform/backends/Backends.h"

#include "platform/sdl/WaveOutSdl.h"
#include "platform/sim/WaveOutSim.h"
#include "platform/sim/WaveOutWav.h"

#include <cstdlib>
#include <string>

namespace tolvo {

namespace {

constexpr std::string_view WavPrefix = "wav:";

} // namespace

bool IsWaveOutDeviceName(std::string_view name)
{
    return name == "sdl" || name == "sim" || (name.starts_with(WavPrefix) && name.size() > WavPrefix.size());
}

std::unique_ptr<WaveOutDevice> CreateWaveOutDevice(std::string_view name)
{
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
