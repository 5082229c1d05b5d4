// The simulated sound device the tests drive.

#include "platform/sim/WaveOutSim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tolvo {
namespace {

// ---- Simulated device ------------------------------------------------------

// A buffer finishes playing and its report is still on its way when the
// owner resets: Reset must not return before that report has arrived, or
// the late report would free the buffer after the owner wrote it again. The
// report is held up in the callback until Reset has been called (and, when
// Reset wrongly returns at once, until it has returned).
TEST(SimDevice, ResetWaitsForAReportOnItsWay)
{
    SimWaveOutDevice device;
    std::mutex mutex;
    std::string events;
    std::atomic<bool> release { false };
    std::unique_ptr<WaveOutStream> stream;
    ASSERT_EQ(device.Open(
                  WaveFormat::Pcm(2, 44100, 16),
                  [&](WaveBuffer*) {
                      while (!release.load())
                          std::this_thread::yield();
                      std::lock_guard lock(mutex);
                      events += "done ";
                  },
                  stream),
        WaveOk);
    std::vector<uint8_t> data(400);
    WaveBuffer buffer;
    buffer.data = data.data();
    buffer.bufferLength = buffer.bytesRecorded = 400;
    ASSERT_EQ(stream->Write(&buffer), WaveOk);
    std::thread player([&] { EXPECT_EQ(device.Advance(100), 100); }); // plays it whole
    while (device.QueuedBuffers() != 0)
        std::this_thread::yield();
    std::atomic<bool> resetDone { false };
    std::thread resetter([&] {
        stream->Reset();
        std::lock_guard lock(mutex);
        events += "reset ";
        resetDone = true;
    });
    for (int i = 0; i < 50 && !resetDone.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    release = true;
    resetter.join();
    player.join();
    EXPECT_EQ(events, "done reset ");
    stream.reset();
}

} // namespace
} // namespace tolvo
