#pragma once
// The sound device of tolvo-play as the player sees it, keeping the device
// count of the last open: the message for a failed open names the missing
// device from what that open found instead of asking again, so the main
// thread never waits for a sound server that does not answer.

#include "platform/WaveOut.h"

#include <atomic>
#include <memory>

namespace tolvo::play {

class CountKeepingDevice final : public WaveOutDevice {
public:
    explicit CountKeepingDevice(std::unique_ptr<WaveOutDevice> device)
        : device_(std::move(device))
    {
    }

    int32_t DeviceCount() override
    {
        const int32_t count = device_->DeviceCount();
        lastCount_.store(count);
        return count;
    }
    int32_t Open(const WaveFormat& format, WaveDoneCallback done, std::unique_ptr<WaveOutStream>& stream) override
    {
        return device_->Open(format, std::move(done), stream);
    }
    void PauseBeforeRetry(uint32_t ms) override { device_->PauseBeforeRetry(ms); }
    void EndWaits() override { device_->EndWaits(); }

    // The answer of the last count (the output counts before each open);
    // a count now when there was none yet.
    int32_t LastCount()
    {
        const int32_t count = lastCount_.load();
        return count >= 0 ? count : DeviceCount();
    }

private:
    const std::unique_ptr<WaveOutDevice> device_;
    std::atomic<int32_t> lastCount_ { -1 };
};

} // namespace tolvo::play
