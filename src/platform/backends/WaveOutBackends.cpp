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
// starts. Decided once, on the first thread that counts or opens (the
// device opener's, never the window's). A server that takes the connection
// but does not answer (stopped, hung) keeps the sound server's backend: its
// every wait has a limit and it plays once the server answers again, where
// SDL's own client of that server would wait for it without one.
class FirstReachableWaveOutDevice final : public WaveOutDevice {
public:
    int32_t DeviceCount() override
    {
        bool probed = false;
        WaveOutDevice* device = Chosen(&probed);
        if (probed) // the choice has just counted: a silent server is not waited for twice
            return probedCount_;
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

    // Never waits for the choice: a probe under way ends at once, and no
    // backend is tried after it.
    void EndWaits() override
    {
        std::lock_guard lock(endMutex_);
        ended_ = true;
        if (probing_ != nullptr)
            probing_->EndWaits();
        else if (device_)
            device_->EndWaits();
    }

private:
    // `probed` is set for the caller that made the choice.
    WaveOutDevice* Chosen(bool* probed = nullptr)
    {
        std::call_once(chosen_, [this, probed] {
            if (probed)
                *probed = true;
            auto pulse = PulseWaveOutDevice::Create();
            if (!Probing(pulse.get()))
                return;
            const PulseServer server = pulse ? pulse->Probe() : PulseServer::Absent;
            if (!Probing(nullptr))
                return; // the program ends: SDL's client might wait on the server
            if (server != PulseServer::Absent) {
                probedCount_ = server == PulseServer::Answers ? 1 : 0;
                Choose(std::move(pulse));
                return;
            }
            auto sdl = SdlWaveOutDevice::Create();
            probedCount_ = sdl ? sdl->DeviceCount() : 0;
            Choose(std::move(sdl));
        });
        std::lock_guard lock(endMutex_);
        return device_.get();
    }

    // The device whose probe is under way (null: none); false once the
    // program ends.
    bool Probing(PulseWaveOutDevice* device)
    {
        std::lock_guard lock(endMutex_);
        probing_ = device;
        return !ended_;
    }

    void Choose(std::unique_ptr<WaveOutDevice> device)
    {
        std::lock_guard lock(endMutex_);
        device_ = std::move(device);
        if (ended_ && device_)
            device_->EndWaits();
    }

    std::once_flag chosen_;
    int32_t probedCount_ = 0; // set with the choice
    std::mutex endMutex_;
    // endMutex_:
    std::unique_ptr<WaveOutDevice> device_;
    PulseWaveOutDevice* probing_ = nullptr;
    bool ended_ = false;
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
