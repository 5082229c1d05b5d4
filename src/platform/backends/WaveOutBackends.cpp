// Kept apart from the window and display choices so that a program that only
// plays sound (tolvo-play) links no SDL video code and loads the sound
// libraries only when the sound device opens.
#include "platform/backends/Backends.h"

#include "platform/pulse/WaveOutPulse.h"
#include "platform/sdl/WaveOutSdl.h"
#include "platform/sim/WaveOutSim.h"
#include "platform/sim/WaveOutWav.h"

#include <cstdlib>
#include <mutex>
#include <string>

namespace tolvo {

namespace {

constexpr std::string_view WavPrefix = "wav:";

// The sound server's backend when a server answers at the first use, SDL's
// otherwise (no server, or libpulse missing); no device at all when neither
// starts. Decided once.
class FirstReachableWaveOutDevice final : public WaveOutDevice {
public:
    int32_t DeviceCount() override
    {
        WaveOutDevice* device = Chosen();
        return device != nullptr ? device->DeviceCount() : 0;
    }

    int32_t Open(const WaveFormat& format, WaveDoneCallback done, std::unique_ptr<WaveOutStream>& stream) override
    {
        WaveOutDevice* device = Chosen();
        return device != nullptr ? device->Open(format, std::move(done), stream) : WaveBadDevice;
    }

    void PauseBeforeRetry(uint32_t ms) override
    {
        if (WaveOutDevice* device = Chosen())
            device->PauseBeforeRetry(ms);
    }

private:
    WaveOutDevice* Chosen()
    {
        std::call_once(chosen_, [this] {
            auto pulse = PulseWaveOutDevice::Create();
            if (pulse && pulse->DeviceCount() > 0)
                device_ = std::move(pulse);
            else
                device_ = SdlWaveOutDevice::Create();
        });
        return device_.get();
    }

    std::once_flag chosen_;
    std::unique_ptr<WaveOutDevice> device_;
};

} // namespace

bool IsWaveOutDeviceName(std::string_view name)
{
    return name == "pulse" || name == "sdl" || name == "sim"
        || (name.starts_with(WavPrefix) && name.size() > WavPrefix.size());
}

std::unique_ptr<WaveOutDevice> CreateWaveOutDevice(std::string_view name)
{
    if (name == "pulse")
        return PulseWaveOutDevice::Create();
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
    if (name == nullptr || *name == '\0')
        return std::make_unique<FirstReachableWaveOutDevice>();
    return CreateWaveOutDevice(name);
}

} // namespace tolvo
