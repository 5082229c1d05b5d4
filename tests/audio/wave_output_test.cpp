// WaveOutput on the simulated device: ring sizes, opening, the direct and
// feeder paths, reset accounting, position, volume, fade-in and loss.

#include "audio/WaveOutput.h"

#include "../support/HeldDeviceCalls.h"
#include "platform/sim/WaveOutSim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace tolvo {
namespace {

// Waits for a condition another thread makes true (the feeder); the limit
// only keeps a broken build from hanging.
template <typename Predicate> bool Eventually(Predicate predicate)
{
    for (int i = 0; i < 10000; ++i) {
        if (predicate())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return predicate();
}

// Stores the low 16 bits with the low byte first, whatever the host's byte order. -20000 is 0xB1E0
// as 16 bits, so at[0] gets 0xE0 and at[1] gets 0xB1.
void Put16(uint8_t* at, int32_t value)
{
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

int32_t Get16(const uint8_t* at) { return static_cast<int16_t>(static_cast<uint16_t>(at[0] | (at[1] << 8))); }

// Gives each test a fresh simulated device and a closed output bound to it. Time passes on the
// device only when a test calls Advance, so direct-mode tests can check exact frame counts without
// sleeping.
class WaveOutputTest : public ::testing::Test {
protected:
    void SetUp() override { output = WaveOutput::Create(device); }
    // The output holds on to the device, so it is destroyed here while the device still exists.
    // The member order, device before output, gives the same guarantee.
    void TearDown() override { output.reset(); }

    // Takes the next buffer, fills `bytes` of it with `value`, writes it.
    int WriteFilled(int32_t bytes, uint8_t value)
    {
        // The result is 0 both when no buffer is handed out and when the write is refused. Callers
        // that need success assert on 1. With a full ring the take waits, so single-threaded tests
        // must not call this more often than there are free buffers.
        WaveBuffer* buffer = output->TakeFreeBuffer();
        if (!buffer)
            return 0;
        std::memset(buffer->data, value, static_cast<size_t>(bytes));
        buffer->bytesRecorded = static_cast<uint32_t>(bytes);
        return output->WriteBuffer(buffer);
    }

    // Must stay declared before output: members are destroyed in reverse order, and the output
    // refers to the device.
    SimWaveOutDevice device;
    std::unique_ptr<WaveOutput> output;
};

// ---- Sizes and formats ---------------------------------------------------

TEST(WaveOutputSizes, RingAndFeederBuffersFollowTheFormat)
{
    struct Case {
        int32_t channels, rate, bits, lengthMs;
        int32_t ringSize, ringCount, feederSize;
    };
    const Case cases[] = {
        { 2, 44100, 16, 500, 16384, 6, 8192 }, { 1, 8000, 8, 500, 1024, 4, 512 },
        { 2, 44100, 16, 10, 16384, 2, 8192 }, // the minimum of two buffers
        { 1, 22050, 16, 500, 4096, 6, 2048 }, { 2, 192000, 16, 10000, 16384, 469, 8192 }, // would overflow in 32 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        const int32_t size = WaveOutput::RingBufferSizeFor(c.channels, c.rate, c.bits);
        EXPECT_EQ(size, c.ringSize);
        const uint32_t byteRate = static_cast<uint32_t>(c.rate * c.channels * c.bits / 8);
        EXPECT_EQ(WaveOutput::RingCountFor(c.lengthMs, byteRate, size), c.ringCount);
        EXPECT_EQ(WaveOutput::FeederBufferSizeFor(c.channels, c.rate, c.bits), c.feederSize);

        SimWaveOutDevice device;
        auto output = WaveOutput::Create(device);
        ASSERT_EQ(output->Configure(c.lengthMs, false, false), 1);
        ASSERT_EQ(output->OpenDevice(c.channels, c.rate, c.bits), 1);
        EXPECT_EQ(output->BufferSize(), c.ringSize);
        EXPECT_EQ(output->BufferCount(), c.ringCount);
        int32_t capacity = 0, queued = -1;
        output->GetBufferStatus(capacity, queued);
        EXPECT_EQ(capacity, c.ringSize * c.ringCount);
        EXPECT_EQ(queued, 0);
    }
}

TEST_F(WaveOutputTest, RefusesFormatsItCannotPlay)
{
    struct Case {
        int32_t channels, rate, bits;
    };
    const Case bad[] = { { 0, 44100, 16 }, { 3, 44100, 16 }, { 2, 44100, 24 }, { 2, 44100, 0 }, { 2, 0, 16 },
        { 2, 999, 16 }, { 2, 192001, 16 }, { -1, -1, -1 } };
    for (const Case& c : bad) {
        SCOPED_TRACE(testing::Message() << c.channels << " " << c.rate << " " << c.bits);
        EXPECT_EQ(output->OpenDevice(c.channels, c.rate, c.bits), 0);
        EXPECT_FALSE(output->IsOpen());
        EXPECT_EQ(output->TakeFreeBuffer(), nullptr);
    }
    EXPECT_EQ(device.OpenCalls(), 0);
    EXPECT_EQ(output->OpenDevice(1, 1000, 8), 1);
    EXPECT_EQ(output->OpenDevice(2, 192000, 16), 1);
}

TEST_F(WaveOutputTest, ConfigureIsRefusedWhileOpenOrOutOfRange)
{
    // The length must lie in 10 to 10000 ms, both ends included; 9 and 10001 are the nearest
    // values outside.
    EXPECT_EQ(output->Configure(9, false, false), 0);
    EXPECT_EQ(output->Configure(10001, false, false), 0);
    EXPECT_EQ(output->Configure(10, false, false), 1);
    ASSERT_EQ(output->OpenDevice(2, 44100, 16), 1);
    EXPECT_EQ(output->Configure(500, true, false), 0);
    // The accepted 10 ms is 1764 bytes, less than one buffer, so the minimum of two applies. Had
    // the refused 500 ms taken effect, the count would be 6.
    EXPECT_EQ(output->BufferCount(), 2); // unchanged
    output->CloseDevice();
    EXPECT_EQ(output->Configure(500, true, false), 1);
}

TEST_F(WaveOutputTest, OpenFailsWithoutDeviceAndWhenRefused)
{
    // With no device present the open gives up before calling the device at all, which the
    // unchanged open count shows.
    device.SetDeviceCount(0);
    EXPECT_EQ(output->OpenDevice(2, 44100, 16), 0);
    EXPECT_EQ(device.OpenCalls(), 0);
    device.SetDeviceCount(1);

    device.ScriptOpenResults({ WaveBadFormat });
    EXPECT_EQ(output->OpenDevice(2, 44100, 16), 0);
    EXPECT_EQ(device.OpenCalls(), 1); // no retry for anything but busy
    EXPECT_EQ(device.RetryPauses(), 0);
    EXPECT_FALSE(output->IsOpen());
}

TEST_F(WaveOutputTest, BusyDeviceIsRetriedTenTimes)
{
    // Two busy answers and then success: three attempts with a pause of 100 ms between one and the
    // next, so two pauses and 200 ms in total.
    device.ScriptOpenResults({ WaveBusy, WaveBusy, WaveOk });
    EXPECT_EQ(output->OpenDevice(2, 44100, 16), 1);
    EXPECT_EQ(device.OpenCalls(), 3);
    EXPECT_EQ(device.RetryPauses(), 2);
    EXPECT_EQ(device.RetryPausedMs(), 200u);
    output->CloseDevice();

    device.ScriptOpenResults(std::vector<int32_t>(10, WaveBusy));
    EXPECT_EQ(output->OpenDevice(2, 44100, 16), 0);
    // The counters run on from the first half of the test: 3 + 10 attempts here, and 2 + 9 pauses
    // below.
    EXPECT_EQ(device.OpenCalls(), 13);
    EXPECT_EQ(device.RetryPauses(), 11); // nine more: none after the tenth attempt
    EXPECT_FALSE(output->IsOpen());
}

// The device opens slowly: nothing of the output waits for it, and a stop
// gives the open up at once; the device that comes after is closed, and the
// next open waits for that before it opens again.
TEST_F(WaveOutputTest, NothingWaitsForADeviceThatOpensSlowly)
{
    {
        test::HeldDeviceCalls held(device, test::HeldCall::Open);
        int opened = -1;
        std::thread opener([&] { opened = output->OpenDevice(2, 44100, 16); });
        ASSERT_TRUE(Eventually([&] { return device.OpensUnderWay() == 1; }));
        output->SetDeviceVolume(100);
        EXPECT_EQ(output->GetDeviceVolume(), 100);
        EXPECT_EQ(output->PlayedFrames(), 0);
        EXPECT_TRUE(output->IsDrained());
        output->SetPaused(true);
        output->Reset();
        EXPECT_FALSE(output->IsOpen());
        EXPECT_TRUE(held.Holding()) << "a call waited for the device to open";
        held.Release();
        opener.join();
        EXPECT_EQ(opened, 1);
        EXPECT_EQ(device.Volume(), WaveOutput::VolumeWordFor(100)); // set while it opened
    }
    output->CloseDevice();

    test::HeldDeviceCalls held(device, test::HeldCall::Open);
    std::atomic<bool> stop { false };
    int opened = -1;
    std::thread opener([&] { opened = output->OpenDevice(1, 22050, 16, stop); });
    ASSERT_TRUE(Eventually([&] { return device.OpensUnderWay() == 1; }));
    stop = true;
    output->Reset(); // wakes the wait
    opener.join();
    EXPECT_TRUE(held.Holding()) << "the stop waited for the device to open";
    EXPECT_EQ(opened, 0);
    EXPECT_FALSE(output->IsOpen());
    held.Release();
    ASSERT_TRUE(Eventually([&] { return device.OpensUnderWay() == 0 && !device.IsOpen(); }));
    EXPECT_EQ(output->OpenDevice(2, 44100, 16), 1);
    EXPECT_EQ(device.OpenCalls(), 3);
}

// A device call that waits for the sound server (a Restart after a long
// pause) holds up neither the played count, nor the volume, nor the loss.
TEST_F(WaveOutputTest, TheCountsAndTheVolumeAnswerWhileTheDeviceStartsAgain)
{
    ASSERT_EQ(output->OpenDevice(2, 44100, 16), 1);
    output->SetPaused(true);
    ASSERT_EQ(WriteFilled(output->BufferSize(), 3), 1);
    test::HeldDeviceCalls held(device, test::HeldCall::Restart);
    std::thread resumer([&] { output->SetPaused(false); });
    ASSERT_TRUE(Eventually([&] { return held.UnderWay() == 1; }));
    EXPECT_EQ(output->PlayedFrames(), 0);
    output->SetDeviceVolume(50);
    EXPECT_EQ(output->GetDeviceVolume(), 50);
    EXPECT_FALSE(output->DeviceLost());
    EXPECT_EQ(output->QueuedBuffers(), 1);
    EXPECT_TRUE(held.Holding()) << "a query waited for the device to start again";
    held.Release();
    resumer.join();
    EXPECT_EQ(device.Volume(), WaveOutput::VolumeWordFor(50));
    EXPECT_EQ(device.AdvanceMs(10), 441);
    EXPECT_EQ(output->PlayedFrames(), 441);
}

// ---- Direct mode ---------------------------------------------------------

TEST_F(WaveOutputTest, DirectModeCountsWrittenPlayedAndQueued)
{
    // A frame is 4 bytes in this format, and a ring buffer is 16384 bytes. The two writes are
    // therefore 4096 and 2048 frames, 6144 in all.
    ASSERT_EQ(output->OpenDevice(2, 44100, 16), 1);
    const int32_t size = output->BufferSize();
    ASSERT_EQ(WriteFilled(size, 1), 1);
    ASSERT_EQ(WriteFilled(size / 2, 2), 1);
    EXPECT_EQ(output->WrittenFrames(), (size + size / 2) / 4);
    EXPECT_EQ(output->QueuedBuffers(), 2);
    EXPECT_FALSE(output->IsDrained());

    // Advance returns the number of frames really played, and a buffer counts as queued until its
    // last frame has gone.
    EXPECT_EQ(device.Advance(size / 4), size / 4); // the first buffer ends
    EXPECT_EQ(output->QueuedBuffers(), 1);
    EXPECT_EQ(output->PlayedFrames(), size / 4);
    EXPECT_EQ(output->QueuedFrames(), size / 2 / 4);

    EXPECT_EQ(device.Advance(1 << 20), size / 2 / 4); // an underrun plays only what is there
    EXPECT_TRUE(output->IsDrained());
    EXPECT_EQ(output->QueuedBuffers(), 0);
}

TEST_F(WaveOutputTest, FullRingFreesInWriteOrder)
{
    // Mono 8-bit makes one frame one byte, so byte sizes can be passed to Advance as frame counts.
    ASSERT_EQ(output->OpenDevice(1, 8000, 8), 1);
    const int32_t count = output->BufferCount();
    std::vector<WaveBuffer*> written;
    for (int32_t i = 0; i < count; ++i) {
        WaveBuffer* buffer = output->TakeFreeBuffer();
        ASSERT_NE(buffer, nullptr);
        buffer->bytesRecorded = buffer->bufferLength;
        ASSERT_EQ(output->WriteBuffer(buffer), 1);
        written.push_back(buffer);
    }
    int32_t capacity = 0, queued = 0;
    output->GetBufferStatus(capacity, queued);
    EXPECT_EQ(queued, capacity);
    // A buffer has to finish before the next take: the ring is full, and on this single thread a
    // waiting take would never return. The freed buffer must be the one written first.
    device.Advance(output->BufferSize()); // one buffer of 8-bit mono frames
    EXPECT_EQ(output->TakeFreeBuffer(), written[0]);
}

TEST_F(WaveOutputTest, WritingNothingGivesTheBufferBack)
{
    ASSERT_EQ(output->OpenDevice(2, 44100, 16), 1);
    WaveBuffer* first = output->TakeFreeBuffer();
    // An empty write succeeds but never reaches the device. The buffer has to become free again at
    // once, since no done report will ever arrive for it; otherwise the ring would lose one buffer
    // with each empty write.
    first->bytesRecorded = 0;
    EXPECT_EQ(output->WriteBuffer(first), 1);
    EXPECT_EQ(output->TakeFreeBuffer(), first);
    EXPECT_EQ(output->WrittenFrames(), 0);
    EXPECT_EQ(device.WriteCount(), 0);
}

TEST_F(WaveOutputTest, WritingABufferThatWasNotTakenIsRefused)
{
    ASSERT_EQ(output->OpenDevice(2, 44100, 16), 1);
    WaveBuffer* first = output->TakeFreeBuffer();
    // The copy has the same contents and data pointer but another address, so a buffer is
    // recognised by its identity in the ring and not by what it holds.
    WaveBuffer other = *first;
    other.bytesRecorded = 4;
    EXPECT_EQ(output->WriteBuffer(&other), 0);
    EXPECT_EQ(output->WriteBuffer(nullptr), 0);
    first->bytesRecorded = 4;
    ASSERT_EQ(output->WriteBuffer(first), 1);
    // The buffer was taken once and written once. A second write without a new take would queue
    // the same memory twice, and the count below shows that it changed nothing.
    EXPECT_EQ(output->WriteBuffer(first), 0); // already in the device
    EXPECT_EQ(output->QueuedBuffers(), 1);
}

TEST_F(WaveOutputTest, ResetDropsEverythingAndStaysPaused)
{
    ASSERT_EQ(output->OpenDevice(2, 44100, 16), 1);
    const int32_t size = output->BufferSize();
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(WriteFilled(size, 7), 1);
    // Stops halfway through the first buffer, so the reset has to discard a partly played buffer
    // as well as two untouched ones, and the position has to return from 2048 to 0.
    device.Advance(size / 4 / 2);
    output->Reset();
    EXPECT_EQ(output->QueuedBuffers(), 0);
    EXPECT_EQ(output->WrittenFrames(), 0);
    EXPECT_EQ(output->PlayedFrames(), 0);
    EXPECT_EQ(device.QueuedBuffers(), 0);
    EXPECT_TRUE(output->IsPaused());
    EXPECT_TRUE(device.IsPaused());

    // The ring starts over from its first buffer and counts from zero.
    ASSERT_EQ(WriteFilled(size, 8), 1);
    EXPECT_EQ(output->QueuedBuffers(), 1);
    EXPECT_EQ(device.Advance(100), 0); // still paused
    // Reset leaves the output paused, so a caller must resume explicitly before newly written
    // audio is heard.
    output->SetPaused(false);
    EXPECT_EQ(device.Advance(100), 100);
    EXPECT_EQ(output->PlayedFrames(), 100);
}

// The thread may reach TakeFreeBuffer before or after the reset. Either way it must return with a
// buffer: a waiter is woken, and a late caller finds an empty ring.
TEST_F(WaveOutputTest, ResetReleasesADecodeThreadWaitingForABuffer)
{
    // At 10 ms the ring has just two buffers, so a few short writes fill it.
    ASSERT_EQ(output->Configure(10, false, false), 1);
    ASSERT_EQ(output->OpenDevice(2, 44100, 16), 1);
    for (int32_t i = 0; i < output->BufferCount(); ++i)
        ASSERT_EQ(WriteFilled(64, 1), 1);
    // Written by the thread and read after join, which orders the two accesses; no atomic is
    // needed.
    WaveBuffer* taken = nullptr;
    std::thread waiter([&] { taken = output->TakeFreeBuffer(); });
    output->Reset();
    waiter.join();
    EXPECT_NE(taken, nullptr);
}

TEST_F(WaveOutputTest, CloseReleasesAWaiterWithNoBuffer)
{
    ASSERT_EQ(output->Configure(10, false, false), 1);
    ASSERT_EQ(output->OpenDevice(2, 44100, 16), 1);
    for (int32_t i = 0; i < output->BufferCount(); ++i)
        ASSERT_EQ(WriteFilled(64, 1), 1);
    output->CloseDevice();
    // The ring was full at the close, so a take that still waited for a free buffer would hang
    // here. A closed output answers null at once.
    EXPECT_EQ(output->TakeFreeBuffer(), nullptr);
    EXPECT_FALSE(device.IsOpen());
    EXPECT_EQ(output->PlayedFrames(), 0);
    EXPECT_EQ(output->BufferSize(), 0);
}

TEST_F(WaveOutputTest, PauseHoldsThePosition)
{
    ASSERT_EQ(output->OpenDevice(2, 44100, 16), 1);
    ASSERT_EQ(WriteFilled(output->BufferSize(), 3), 1);
    // Ten frames before the pause, none during it and ten after: the position goes 10, 10, 20,
    // with no jump for the time spent paused.
    device.Advance(10);
    output->SetPaused(true);
    EXPECT_EQ(device.Advance(10), 0);
    EXPECT_EQ(output->PlayedFrames(), 10);
    output->SetPaused(false);
    device.Advance(10);
    EXPECT_EQ(output->PlayedFrames(), 20);
}

TEST_F(WaveOutputTest, EndItemClosesInDirectMode)
{
    ASSERT_EQ(output->OpenDevice(2, 44100, 16), 1);
    // In direct mode ending an item closes both the output and the device. Feeder mode keeps them
    // open; see ResetAndEndItemKeepTheDeviceOpen.
    output->EndItem();
    EXPECT_FALSE(output->IsOpen());
    EXPECT_FALSE(device.IsOpen());
}

// A drained item's end may still be playing in the sound server for the
// next item to follow: its close does not hold the device. A close with
// audio still queued does.
TEST_F(WaveOutputTest, ADrainedCloseLeavesTheDeviceRunning)
{
    ASSERT_EQ(output->OpenDevice(2, 44100, 16), 1);
    ASSERT_EQ(WriteFilled(output->BufferSize(), 3), 1);
    device.Advance(output->BufferSize() / 4);
    ASSERT_TRUE(output->IsDrained());
    const int32_t pauses = device.PauseCount();
    output->EndItem();
    EXPECT_EQ(device.PauseCount(), pauses);

    ASSERT_EQ(output->OpenDevice(2, 44100, 16), 1);
    ASSERT_EQ(WriteFilled(output->BufferSize(), 3), 1);
    ASSERT_FALSE(output->IsDrained());
    output->EndItem();
    EXPECT_GT(device.PauseCount(), pauses);
}

TEST_F(WaveOutputTest, ALostDeviceEndsWritingAndDraining)
{
    // Covers both places a buffer can be when the device goes: one is queued in it, the other is
    // held by the caller and not yet written.
    ASSERT_EQ(output->OpenDevice(2, 44100, 16), 1);
    ASSERT_EQ(WriteFilled(1024, 5), 1);
    WaveBuffer* held = output->TakeFreeBuffer(); // taken before the loss
    ASSERT_NE(held, nullptr);
    device.LoseDevice();
    held->bytesRecorded = 1024;
    EXPECT_EQ(output->WriteBuffer(held), 0);
    // 1024 bytes are 256 frames, from the first write alone. Counting the refused buffer would
    // leave frames that can never be played.
    EXPECT_EQ(output->WrittenFrames(), 256); // the refused buffer is not counted
    EXPECT_EQ(output->QueuedBuffers(), 0); // reported done by the loss
    EXPECT_TRUE(output->DeviceLost());
    // After a loss, null tells the decode thread to stop, even though the ring has free buffers.
    EXPECT_EQ(output->TakeFreeBuffer(), nullptr);
    EXPECT_TRUE(output->IsDrained());
    EXPECT_EQ(output->TakeFreeBuffer(), nullptr);
    // A new open starts afresh.
    output->CloseDevice();
    EXPECT_FALSE(output->DeviceLost());
    EXPECT_EQ(output->OpenDevice(2, 44100, 16), 1);
    EXPECT_EQ(WriteFilled(1024, 5), 1);
}

// A device that reports done only when the test says so, even after a reset
// has dropped the buffer, as a misbehaving driver might.
class LateDevice final : public WaveOutDevice {
public:
    struct Stream final : WaveOutStream {
        explicit Stream(LateDevice& device)
            : owner(device)
        {
        }
        int32_t Write(WaveBuffer* buffer) override
        {
            owner.written.push_back(buffer);
            return WaveOk;
        }
        int32_t Pause() override { return WaveOk; }
        int32_t Restart() override { return WaveOk; }
        int32_t Reset() override { return WaveOk; } // reports nothing
        int64_t Position() override { return 0; }
        int32_t SetVolume(uint32_t) override { return WaveOk; }
        uint32_t GetVolume() override { return 0; }
        bool Lost() override { return false; }
        LateDevice& owner;
    };
    int32_t DeviceCount() override { return 1; }
    int32_t Open(const WaveFormat&, WaveDoneCallback callback, std::unique_ptr<WaveOutStream>& stream) override
    {
        // Kept after the open so that the test can report any buffer at any time, as often as it
        // likes.
        done = std::move(callback);
        stream = std::make_unique<Stream>(*this);
        return WaveOk;
    }
    WaveDoneCallback done;
    std::vector<WaveBuffer*> written;
};

TEST(WaveOutputAccounting, ADoneForADroppedBufferIsIgnored)
{
    LateDevice device;
    auto output = WaveOutput::Create(device);
    ASSERT_EQ(output->OpenDevice(2, 44100, 16), 1);
    auto writeOne = [&] {
        WaveBuffer* buffer = output->TakeFreeBuffer();
        ASSERT_NE(buffer, nullptr);
        buffer->bytesRecorded = 4;
        ASSERT_EQ(output->WriteBuffer(buffer), 1);
    };
    for (int i = 0; i < 3; ++i)
        writeOne();
    output->Reset();
    writeOne(); // the ring starts over at buffer 0
    ASSERT_EQ(device.written.size(), 4u);
    // The fourth write reuses the first buffer, so the pointer alone does not show whether a
    // report belongs to the write before the reset or the one after. The reports below therefore
    // use buffers 1 and 2, which are not queued now.
    ASSERT_EQ(device.written[3], device.written[0]);
    // Late (and repeated) reports for buffers 1 and 2, dropped by the reset.
    device.done(device.written[1]);
    device.done(device.written[2]);
    device.done(device.written[2]);
    // Had the three stale reports been counted, the one buffer really in the device would already
    // look finished.
    EXPECT_EQ(output->QueuedBuffers(), 1);
    device.done(device.written[3]);
    EXPECT_EQ(output->QueuedBuffers(), 0);
    device.done(device.written[3]);
    EXPECT_EQ(output->QueuedBuffers(), 0); // never below zero
    // The ring holds exactly its buffers: filling it takes all, then stops.
    for (int32_t i = 0; i < output->BufferCount(); ++i)
        writeOne();
    int32_t capacity = 0, queued = 0;
    output->GetBufferStatus(capacity, queued);
    EXPECT_EQ(queued, capacity);
}

// ---- Volume and levels ---------------------------------------------------

TEST_F(WaveOutputTest, VolumeWordAndReadBack)
{
    // The 0 to 255 volume is multiplied by 257 to fill 16 bits, and that value goes into both
    // halves of the word: 255 gives 65535, 128 gives 32896. Values above 255 are held at 255, as
    // 999 shows.
    EXPECT_EQ(WaveOutput::VolumeWordFor(255), 0xFFFFFFFFu);
    EXPECT_EQ(WaveOutput::VolumeWordFor(128), (32896u << 16) | 32896u);
    EXPECT_EQ(WaveOutput::VolumeWordFor(0), 0u);
    EXPECT_EQ(WaveOutput::VolumeWordFor(999), 0xFFFFFFFFu);
    // Each of the 256 settings must survive the trip to the word and back, or a volume control
    // would creep each time it was read and set again.
    for (int32_t v = 0; v <= 255; ++v)
        ASSERT_EQ(WaveOutput::VolumeFromWord(WaveOutput::VolumeWordFor(v)), v);

    // Without a device the stored volume is reported, not 0.
    output->SetDeviceVolume(204);
    EXPECT_EQ(output->GetDeviceVolume(), 204);
    ASSERT_EQ(output->OpenDevice(2, 44100, 16), 1);
    EXPECT_EQ(device.Volume(), WaveOutput::VolumeWordFor(204)); // applied at open
    output->SetDeviceVolume(10);
    EXPECT_EQ(device.Volume(), WaveOutput::VolumeWordFor(10)); // and at once
    EXPECT_EQ(output->GetDeviceVolume(), 10);
    output->CloseDevice();
    EXPECT_EQ(output->GetDeviceVolume(), 10);
}

TEST(WaveOutputPcm, PeaksOfABlock)
{
    std::vector<uint8_t> sine(4410 * 2);
    for (size_t i = 0; i < sine.size() / 2; ++i)
        Put16(&sine[i * 2], static_cast<int32_t>(32767 * std::sin(i * 2 * 3.14159265358979 / 100)));
    int32_t left = -1, right = -1;
    WaveOutput::MeasurePeaksOf(
        WaveFormat::Pcm(1, 44100, 16), sine.data(), static_cast<int32_t>(sine.size()), left, right);
    EXPECT_EQ(left, 100);
    EXPECT_EQ(right, 100);

    const uint8_t stereo8[] = { 255, 128, 200, 100 }; // left loud, right silent (below 128 is ignored)
    WaveOutput::MeasurePeaksOf(WaveFormat::Pcm(2, 8000, 8), stereo8, 4, left, right);
    EXPECT_EQ(left, 100);
    EXPECT_EQ(right, 0);

    uint8_t negative[4];
    Put16(negative, -32768);
    Put16(negative + 2, 16384);
    WaveOutput::MeasurePeaksOf(WaveFormat::Pcm(2, 44100, 16), negative, 4, left, right);
    EXPECT_EQ(left, 0); // negative peaks are not counted
    EXPECT_EQ(right, 50);
}

TEST_F(WaveOutputTest, LevelMeterMeasuresFinishedBuffers)
{
    output->SetLevelMeter(true);
    ASSERT_EQ(output->OpenDevice(2, 44100, 16), 1);
    WaveBuffer* buffer = output->TakeFreeBuffer();
    // 32767 / 2 is 16383, or 49.998 percent of 32767, and 32767 / 4 is 8191, or 24.997 percent.
    // The fraction is dropped, so the meter reads 49 and 24.
    for (int i = 0; i < 256; ++i) {
        Put16(buffer->data + i * 4, 32767 / 2);
        Put16(buffer->data + i * 4 + 2, 32767 / 4);
    }
    buffer->bytesRecorded = 1024;
    ASSERT_EQ(output->WriteBuffer(buffer), 1);
    // Writing alone does not move the meter. The levels change when the device has finished the
    // buffer, so they follow what is heard and not what is queued.
    EXPECT_EQ(output->LeftPeak(), 0);
    device.Advance(256);
    EXPECT_EQ(output->LeftPeak(), 49);
    EXPECT_EQ(output->RightPeak(), 24);
    output->Reset();
    EXPECT_EQ(output->LeftPeak(), 0);
}

TEST(WaveOutputPcm, GainScalesAndClamps)
{
    struct Case {
        int32_t bits;
        std::vector<int32_t> in;
        int32_t gain;
        std::vector<int32_t> out;
    };
    // A gain of 256 leaves samples as they are. 8-bit samples are scaled around 128: at gain 512,
    // 192 is 64 above it, becomes 128 above and clamps from 256 to 255, while 64 becomes exactly
    // 0. The 1 << 20 case multiplies by 4096, and its product needs more than 32 bits.
    const Case cases[] = {
        { 16, { 1000, -1000, 30000, -30000 }, 512, { 2000, -2000, 32767, -32768 } },
        { 16, { 1000, -1000 }, 128, { 500, -500 } },
        { 16, { 1000, -1000 }, 256, { 1000, -1000 } },
        { 16, { 32767, -32768 }, 1 << 20, { 32767, -32768 } }, // no overflow with huge gains
        { 8, { 128, 192, 64, 255, 0 }, 512, { 128, 255, 0, 255, 0 } },
        { 8, { 192, 64 }, 128, { 160, 96 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gain);
        const WaveFormat format = WaveFormat::Pcm(1, 44100, static_cast<uint16_t>(c.bits));
        std::vector<uint8_t> data;
        for (int32_t s : c.in) {
            if (c.bits == 8) {
                data.push_back(static_cast<uint8_t>(s));
            } else {
                data.resize(data.size() + 2);
                Put16(&data[data.size() - 2], s);
            }
        }
        WaveOutput::ApplyGainTo(format, data.data(), static_cast<int32_t>(data.size()), c.gain);
        // 8-bit results are compared as unsigned bytes, 16-bit ones as signed samples.
        for (size_t i = 0; i < c.out.size(); ++i)
            EXPECT_EQ(c.bits == 8 ? data[i] : Get16(&data[i * 2]), c.out[i]) << i;
    }
}

TEST(WaveOutputPcm, SilenceIsCountedInWholeFramesFromEitherEnd)
{
    const WaveFormat stereo16 = WaveFormat::Pcm(2, 44100, 16);
    std::vector<uint8_t> block(10 * 4, 0);
    Put16(&block[0], 16); // frame 0: within the threshold
    Put16(&block[6], -16); // frame 1, right
    Put16(&block[12], 17); // frame 3: loud
    Put16(&block[34], -17); // frame 8, right: loud
    EXPECT_EQ(WaveOutput::CountSilenceIn(stereo16, true, block.data(), 40), 3 * 4);
    EXPECT_EQ(WaveOutput::CountSilenceIn(stereo16, false, block.data(), 40), 1 * 4);
    EXPECT_EQ(WaveOutput::CountSilenceIn(stereo16, true, block.data(), 2), 0); // less than a frame

    const WaveFormat mono8 = WaveFormat::Pcm(1, 8000, 8);
    const uint8_t eight[] = { 128, 128, 129, 128, 128 };
    EXPECT_EQ(WaveOutput::CountSilenceIn(mono8, true, eight, 5), 2);
    EXPECT_EQ(WaveOutput::CountSilenceIn(mono8, false, eight, 5), 2);
    const uint8_t allSilent[] = { 128, 128 };
    EXPECT_EQ(WaveOutput::CountSilenceIn(mono8, true, allSilent, 2), 2);
}

// ---- Fade-in -------------------------------------------------------------

TEST_F(WaveOutputTest, FadeInRampsAfterEveryResetUntilCancelled)
{
    ASSERT_EQ(output->Configure(500, false, true), 1);
    ASSERT_EQ(output->OpenDevice(1, 8000, 16), 1);
    // Reset starts the ramp again and pauses the device, so playback must be resumed before
    // Advance delivers anything to the capture.
    output->Reset();
    output->SetPaused(false);
    device.SetCapture(true);
    // 8000 Hz: the ramp lasts 6000 frames in steps of 11/65536.
    const int32_t frames = output->BufferSize() / 2;
    std::vector<int32_t> heard;
    // Each buffer is played right after it is written, so the ring never fills and the take does
    // not wait. The ramp has to carry on from one buffer into the next without restarting.
    for (int32_t written = 0; written < 7000; written += frames) {
        WaveBuffer* buffer = output->TakeFreeBuffer();
        for (int32_t i = 0; i < frames; ++i)
            Put16(buffer->data + i * 2, 20000);
        buffer->bytesRecorded = static_cast<uint32_t>(frames * 2);
        ASSERT_EQ(output->WriteBuffer(buffer), 1);
        device.Advance(frames);
    }
    const std::vector<uint8_t> bytes = device.TakeCaptured();
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        heard.push_back(Get16(&bytes[i]));
    ASSERT_GE(heard.size(), 7000u);
    EXPECT_EQ(heard[0], 0);
    // At frame 3000 the gain is 3000 * 11 / 65536 = 0.504, so 20000 becomes about 10070, within
    // the margin of 200.
    EXPECT_NEAR(heard[3000], 10000, 200);
    for (size_t i = 1; i < 6000; ++i)
        ASSERT_GE(heard[i], heard[i - 1]) << i;
    // 65536 / 11 is just under 5958, so the ramp is complete well before this frame and the sample
    // passes unchanged.
    EXPECT_EQ(heard[6500], 20000);

    output->Reset();
    // The order matters: the reset arms a new ramp and the cancel then drops it. With the ramp
    // still armed, the first frame would be 0 and not -20000.
    output->CancelFadeIn();
    output->SetPaused(false);
    WaveBuffer* buffer = output->TakeFreeBuffer();
    Put16(buffer->data, -20000);
    buffer->bytesRecorded = 2;
    ASSERT_EQ(output->WriteBuffer(buffer), 1);
    device.Advance(1);
    const std::vector<uint8_t> after = device.TakeCaptured();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(Get16(after.data()), -20000);
}

TEST_F(WaveOutputTest, EightBitFadeStartsFromTheMidpoint)
{
    ASSERT_EQ(output->Configure(500, false, true), 1);
    ASSERT_EQ(output->OpenDevice(1, 8000, 8), 1);
    device.SetCapture(true);
    ASSERT_EQ(WriteFilled(4, 255), 1);
    device.Advance(4);
    const std::vector<uint8_t> heard = device.TakeCaptured();
    ASSERT_EQ(heard.size(), 4u);
    // A gain of zero must give 128, the 8-bit midpoint. Scaling the raw byte would give 0, the
    // most negative value, and start the fade with a click. By frame 3 the gain is 33 / 65536, far
    // too small to move the sample by more than one step.
    EXPECT_EQ(heard[0], 128);
    EXPECT_LE(heard[3], 129);
}

// ---- Feeder mode ---------------------------------------------------------

class FeederTest : public WaveOutputTest {
protected:
    void Open(int32_t channels, int32_t rate, int32_t bits)
    {
        ASSERT_EQ(output->Configure(500, true, false), 1);
        ASSERT_EQ(output->OpenDevice(channels, rate, bits), 1);
        SetCurrentThreadPriority(ThreadPriority::Normal); // as the decode thread does after the open
        ASSERT_TRUE(Eventually([&] { return device.QueuedBuffers() == WaveOutput::FeederBufferCount; }));
    }

    // Plays `frames` and waits until the feeder has refilled the device.
    void Play(int64_t frames)
    {
        // Must not exceed what the eight device buffers hold, or the device runs dry before the
        // feeder can refill it. For 44100 Hz stereo 16-bit that is 8 * 2048 = 16384 frames.
        device.Advance(frames);
        ASSERT_TRUE(Eventually([&] { return device.QueuedBuffers() == WaveOutput::FeederBufferCount; }));
    }
};

TEST_F(FeederTest, FillsEightDeviceBuffersWithTheRightSilence)
{
    Open(1, 8000, 8);
    device.SetCapture(true);
    // A feeder buffer is 512 bytes here, one byte per frame, so this plays exactly the eight
    // buffers queued by the open.
    Play(512 * 8);
    const std::vector<uint8_t> heard = device.TakeCaptured();
    ASSERT_EQ(heard.size(), 512u * 8);
    for (uint8_t b : heard)
        ASSERT_EQ(b, 0x80); // unsigned 8-bit silence, not a DC step
}

TEST_F(FeederTest, CopiesQueuedAudioInOrderAndCountsIt)
{
    Open(2, 44100, 16);
    device.SetCapture(true);
    // The device buffers hold 2048 frames each.
    const int64_t cycle = 2048 * WaveOutput::FeederBufferCount;
    Play(cycle); // the eight buffers of silence from the start
    device.TakeCaptured();
    const int32_t size = output->BufferSize();
    ASSERT_EQ(WriteFilled(size, 0x11), 1);
    ASSERT_EQ(WriteFilled(size, 0x22), 1);
    // Nothing has been copied yet: the device holds all eight buffers, and the feeder can take
    // from the ring only when one of them comes back.
    EXPECT_EQ(output->QueuedBuffers(), 2);
    EXPECT_EQ(output->WrittenFrames(), 2 * size / 4);
    // Eight device buffers of silence queued before them, then four carry
    // the two ring buffers.
    Play(cycle);
    Play(cycle);
    const std::vector<uint8_t> heard = device.TakeCaptured();
    ASSERT_GE(heard.size(), static_cast<size_t>(2 * size));
    // Whatever silence came first, the two blocks follow each other whole.
    size_t start = 0;
    while (start < heard.size() && heard[start] == 0)
        ++start;
    // Ensures that both blocks fit behind the leading silence before the loop indexes them.
    ASSERT_LE(start + 2 * size, heard.size());
    for (int32_t i = 0; i < 2 * size; ++i)
        ASSERT_EQ(heard[start + i], i < size ? 0x11 : 0x22) << i;
    // Played frames count audio from the ring alone. The silence the device played around it,
    // several times as long, does not show in the position.
    EXPECT_EQ(output->PlayedFrames(), 2 * size / 4);
    EXPECT_TRUE(output->IsDrained());
    EXPECT_EQ(output->QueuedBuffers(), 0);
}

TEST_F(FeederTest, PausedSendsSilenceAndKeepsTheRing)
{
    Open(2, 44100, 16);
    output->SetPaused(true);
    ASSERT_EQ(WriteFilled(1024, 0x33), 1);
    device.SetCapture(true);
    // 16384 frames, all eight device buffers. Each was refilled while paused, yet the block stays
    // in the ring.
    Play(1024 * 16);
    for (uint8_t b : device.TakeCaptured())
        ASSERT_EQ(b, 0);
    EXPECT_EQ(output->QueuedBuffers(), 1);
    EXPECT_EQ(output->PlayedFrames(), 0);
    output->SetPaused(false);
    Play(1024 * 16);
    // The ring buffer counts as free once it has been copied, which is earlier than it is heard.
    // Queued buffers and played frames therefore move at different times in feeder mode.
    EXPECT_EQ(output->QueuedBuffers(), 0);
    // Copied behind eight device buffers of silence: not played yet.
    EXPECT_EQ(output->PlayedFrames(), 0);
    Play(1024 * 16);
    EXPECT_EQ(output->PlayedFrames(), 256);
}

// Frames of the captured audio whose first byte is `value`.
int64_t FramesOf(const std::vector<uint8_t>& heard, uint8_t value)
{
    int64_t frames = 0;
    for (size_t at = 0; at + 4 <= heard.size(); at += 4)
        frames += heard[at] == value;
    return frames;
}

// Audio copied into the device buffers is still ahead of the device's clock:
// the position counts only what the device has played, and the output is
// drained only once the device has played the last frame.
TEST_F(FeederTest, PlayedAndDrainedFollowTheDeviceNotTheCopy)
{
    Open(2, 44100, 16);
    device.SetCapture(true);
    // One and a half feeder buffers, 12288 bytes or 3072 frames, so the audio ends in the middle
    // of a device buffer and the silence after it must not be counted.
    const int32_t bytes = WaveOutput::FeederBufferSizeFor(2, 44100, 16) * 3 / 2;
    const int64_t audio = bytes / 4;
    ASSERT_EQ(WriteFilled(bytes, 0x11), 1);
    int64_t heard = 0;
    for (int step = 0; step < 100 && heard < audio; ++step) {
        SCOPED_TRACE(step);
        // 700 does not divide 2048, so the checks fall at varying points inside the device
        // buffers. The audio lies behind 16384 frames of silence and ends at frame 19456, reached
        // in step 28 of the 100 allowed.
        Play(700);
        heard += FramesOf(device.TakeCaptured(), 0x11);
        ASSERT_EQ(output->PlayedFrames(), heard);
        ASSERT_EQ(output->IsDrained(), heard == audio);
    }
    EXPECT_EQ(heard, audio);
    EXPECT_EQ(output->QueuedFrames(), 0);
}

// A reset leaves the device playing what the feeder gave it; that audio is
// heard but never counts toward the position after the reset.
TEST_F(FeederTest, AudioInTheDeviceAtAResetDoesNotCount)
{
    Open(2, 44100, 16);
    device.SetCapture(true);
    const int64_t perBuffer = WaveOutput::FeederBufferSizeFor(2, 44100, 16) / 4;
    ASSERT_EQ(WriteFilled(4096, 0x22), 1);
    Play(perBuffer); // a freed device buffer now carries the 0x22 block
    EXPECT_EQ(output->QueuedBuffers(), 0);
    EXPECT_EQ(output->PlayedFrames(), 0);
    output->Reset();
    // The reset paused the output, and a paused feeder sends silence and leaves the ring alone, so
    // the 0x33 block would never be copied without this.
    output->SetPaused(false);
    ASSERT_EQ(WriteFilled(4096, 0x33), 1);
    int64_t old = 0;
    int64_t heard = 0;
    for (int step = 0; step < 40 && heard < 1024; ++step) {
        SCOPED_TRACE(step);
        Play(perBuffer / 2);
        const std::vector<uint8_t> captured = device.TakeCaptured();
        old += FramesOf(captured, 0x22);
        heard += FramesOf(captured, 0x33);
        // The 0x22 frames are played first, after the reset, and the position must stay at 0
        // through them. It starts to move with the first 0x33 frame.
        ASSERT_EQ(output->PlayedFrames(), heard);
    }
    // All 1024 old frames were heard, so the reset left the device's own queue alone; otherwise
    // the check on the position would have had nothing to test.
    EXPECT_EQ(old, 1024);
    EXPECT_EQ(heard, 1024);
    EXPECT_TRUE(output->IsDrained());
}

TEST_F(FeederTest, ResetAndEndItemKeepTheDeviceOpen)
{
    Open(2, 44100, 16);
    ASSERT_EQ(WriteFilled(1024, 0x44), 1);
    output->EndItem();
    EXPECT_TRUE(output->IsOpen());
    EXPECT_TRUE(device.IsOpen());
    EXPECT_TRUE(output->IsPaused());
    EXPECT_EQ(output->QueuedBuffers(), 0);
    EXPECT_EQ(output->WrittenFrames(), 0);
    EXPECT_EQ(output->PlayedFrames(), 0);

    // The same format again keeps the device and its feeder.
    const int32_t opens = device.OpenCalls();
    EXPECT_EQ(output->OpenDevice(2, 44100, 16), 1);
    EXPECT_EQ(device.OpenCalls(), opens);
    // Half of the device's buffers end and come back filled, which shows that the feeder is still
    // running after the repeated open.
    Play(1024 * 8);
    // Another format reopens.
    EXPECT_EQ(output->OpenDevice(1, 22050, 16), 1);
    SetCurrentThreadPriority(ThreadPriority::Normal);
    EXPECT_EQ(device.OpenCalls(), opens + 1);
    EXPECT_EQ(device.OpenFormat().samplesPerSec, 22050u);
}

TEST_F(FeederTest, ALostDeviceReleasesTheDecodeThread)
{
    Open(2, 44100, 16);
    // The device's buffers are all queued, so the feeder takes nothing from the ring while this
    // loop fills it.
    while (output->QueuedBuffers() < output->BufferCount())
        ASSERT_EQ(WriteFilled(1024, 0x55), 1);
    // A marker that is neither null nor a real buffer, so the null below proves that the thread
    // got its answer from TakeFreeBuffer. It is never dereferenced.
    WaveBuffer* taken = reinterpret_cast<WaveBuffer*>(1);
    std::thread waiter([&] { taken = output->TakeFreeBuffer(); });
    device.LoseDevice(); // the eight device buffers come back; their refills fail
    waiter.join();
    EXPECT_EQ(taken, nullptr);
    EXPECT_TRUE(output->DeviceLost());
    EXPECT_TRUE(output->IsDrained());
}

// ---- Concurrency ---------------------------------------------------------

// A decode thread writes numbered frames while the device plays and the main
// thread resets and pauses. Whatever is dropped, what reaches the device must
// be in strictly increasing order: a buffer refilled while still queued, or
// a ring that over-commits after a reset, would show up as a number out of
// order or repeated.
void StormTest(bool feederMode)
{
    SimWaveOutDevice device;
    auto output = WaveOutput::Create(device);
    // 50 ms is 8820 bytes, so the ring has the minimum of two buffers. That keeps the decoder
    // close to waiting and makes resets hit a full ring often.
    ASSERT_EQ(output->Configure(50, feederMode, false), 1);
    ASSERT_EQ(output->OpenDevice(2, 44100, 16), 1);
    SetCurrentThreadPriority(ThreadPriority::Normal);
    device.SetCapture(true);
    // Only tells the loops to end and guards no other data, so relaxed loads are enough. The joins
    // order everything read afterwards.
    std::atomic<bool> quit { false };
    std::thread decoder([&] {
        // Starts at 1 because a frame of zero bytes is the feeder's silence and is skipped by the
        // check.
        uint32_t number = 1;
        while (!quit.load(std::memory_order_relaxed)) {
            WaveBuffer* buffer = output->TakeFreeBuffer();
            if (!buffer)
                return;
            // A third of the buffer, 16384 / 4 / 3 = 1365 frames, so buffers end early and are
            // turned around more often.
            const uint32_t frames = buffer->bufferLength / 4 / 3;
            for (uint32_t i = 0; i < frames; ++i, ++number)
                std::memcpy(buffer->data + i * 4, &number, 4);
            buffer->bytesRecorded = frames * 4;
            // The result is not needed. Numbers that never reach the device leave a gap, and the
            // final check asks for increasing numbers, not consecutive ones.
            output->WriteBuffer(buffer);
        }
    });
    std::thread player([&] {
        while (!quit.load(std::memory_order_relaxed)) {
            device.Advance(700);
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 3000; ++i) {
        if (i % 3 == 0)
            output->Reset();
        // Every third round resets, which also pauses; this call then sets the pause state
        // outright, so playback goes on in four rounds out of five.
        output->SetPaused(i % 5 == 0);
        int32_t capacity = 0, queued = 0;
        output->GetBufferStatus(capacity, queued);
        ASSERT_GE(queued, 0);
        ASSERT_LE(queued, capacity);
        ASSERT_GE(output->QueuedFrames(), 0);
        std::this_thread::yield();
    }
    // However the threads were scheduled, some audio is heard before the end.
    output->SetPaused(false);
    while (output->PlayedFrames() == 0) // audio, not the feeder's silence
        std::this_thread::yield();
    // Set before the reset: a decoder released by it then sees the flag after its next write. The
    // other way round it could fill the ring again and wait for good once the player has stopped.
    quit = true;
    output->Reset(); // releases a decoder waiting for a buffer
    decoder.join();
    player.join();
    // The decoder may have written once more after the previous reset. With both threads gone,
    // this one leaves the ring empty.
    output->Reset();
    EXPECT_EQ(output->QueuedBuffers(), 0);
    const std::vector<uint8_t> heard = device.TakeCaptured();
    uint32_t last = 0;
    size_t numbered = 0;
    for (size_t at = 0; at + 4 <= heard.size(); at += 4) {
        uint32_t number;
        std::memcpy(&number, &heard[at], 4);
        if (number == 0)
            continue; // feeder silence
        // Strictly greater, so a repeated frame fails as well as one out of order.
        ASSERT_GT(number, last) << "at byte " << at;
        last = number;
        ++numbered;
    }
    // Guards against passing on an empty capture, where the loop above would have checked nothing.
    EXPECT_GT(numbered, 0u);
}

TEST(WaveOutputThreads, DirectModeStorm) { StormTest(false); }
TEST(WaveOutputThreads, FeederModeStorm) { StormTest(true); }

} // namespace
} // namespace tolvo
