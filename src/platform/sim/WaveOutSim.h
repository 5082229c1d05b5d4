#pragma once
// The simulated wave-out device: nothing plays until a test advances its
// clock. Advance plays queued frames (never while paused), counts the
// position and reports every buffer it finished before it returns, so a test
// sees the output's state after a known amount of playback. Done callbacks
// still come from a thread of the device, as on a real one.
//
// Scripts: a device count (0: nothing can be opened), a list of results for
// the next opens (WaveBusy to exercise the retry, WaveBadFormat to refuse),
// opens and restarts held until the test lets them go (a sound server slow
// to answer) or the program ends (EndWaits),
// and LoseDevice for a device that goes away mid-play. Played audio can be
// captured to check what reached the device.

#include "platform/WaveOut.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace tolvo {

class SimWaveOutDevice final : public WaveOutDevice {
public:
    SimWaveOutDevice();
    ~SimWaveOutDevice() override; // open streams must be destroyed first

    int32_t DeviceCount() override;
    int32_t Open(const WaveFormat& format, WaveDoneCallback done, std::unique_ptr<WaveOutStream>& stream) override;
    // Counts the pause (and its milliseconds) without waiting.
    void PauseBeforeRetry(uint32_t ms) override;
    // A held open returns WaveError at once, and so does every later open.
    void EndWaits() override;
    bool Ended() const;

    // Test controls, any thread.
    void SetDeviceCount(int32_t count);
    // The results of the next opens, one each, in order; WaveOk after them.
    void ScriptOpenResults(std::vector<int32_t> results);
    int32_t OpenCalls() const;
    // While on, every Open blocks (once counted) until it is turned off.
    void HoldOpens(bool on);
    // Open calls that have not returned yet, held ones included.
    int32_t OpensUnderWay() const;
    // The same for the streams' Restart (a sound server slow to start again).
    void HoldRestarts(bool on);
    int32_t RestartsUnderWay() const;
    int32_t RetryPauses() const;
    uint32_t RetryPausedMs() const;

    // Plays up to `frames` of queued audio and returns the frames played
    // (0 while paused or closed), after every buffer it finished has been
    // reported done.
    int64_t Advance(int64_t frames);
    // The same for a span of the clock at the open format's rate.
    int64_t AdvanceMs(int64_t ms);
    // The device goes away: every queued buffer is reported done (before
    // this returns); from now on writes fail and Lost() is true.
    void LoseDevice();

    bool IsOpen() const;
    WaveFormat OpenFormat() const; // of the open stream (or the last one)
    bool IsPaused() const;
    uint32_t Volume() const;
    int64_t Position() const;
    int32_t QueuedBuffers() const;
    int64_t QueuedBytes() const;
    int32_t WriteCount() const; // buffers written since the device was made
    int32_t PauseCount() const; // Pause calls since the device was made

    // While on, every played byte is kept (off at start).
    void SetCapture(bool on);
    std::vector<uint8_t> TakeCaptured();

    struct State;

private:
    int32_t OpenStream(const WaveFormat& format, WaveDoneCallback done, std::unique_ptr<WaveOutStream>& stream);

    std::shared_ptr<State> state_;
};

} // namespace tolvo
