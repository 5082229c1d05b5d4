// The output on each real wave-out backend: the WAV-file sink and SDL audio
// (on SDL's file-writing "disk" driver, so no sound card is needed).

#include "../support/TestFolders.h"
#include "audio/WaveOutput.h"
#include "platform/sdl/WaveOutSdl.h"
#include "platform/sim/WaveOutSim.h"
#include "platform/sim/WaveOutWav.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

namespace tolvo {
namespace {

std::string TempPath(const std::string& name)
{
    static const test::TempFolder folder("tolvo-waveout"); // removed when the program exits
    return (folder / name).string();
}

std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

uint32_t Get32(const std::vector<uint8_t>& b, size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

uint32_t Get16(const std::vector<uint8_t>& b, size_t at)
{
    return b[at] | (b[at + 1] << 8);
}

// Checks the canonical 44-byte header against the file's real size and
// returns the data chunk.
std::vector<uint8_t> WavData(const std::vector<uint8_t>& file, uint32_t channels, uint32_t rate, uint32_t bits)
{
    EXPECT_GE(file.size(), 44u);
    if (file.size() < 44)
        return {};
    EXPECT_EQ(std::memcmp(file.data(), "RIFF", 4), 0);
    EXPECT_EQ(std::memcmp(file.data() + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(Get32(file, 4), file.size() - 8);
    EXPECT_EQ(Get16(file, 20), 1u);
    EXPECT_EQ(Get16(file, 22), channels);
    EXPECT_EQ(Get32(file, 24), rate);
    EXPECT_EQ(Get32(file, 28), rate * channels * bits / 8);
    EXPECT_EQ(Get16(file, 32), channels * bits / 8);
    EXPECT_EQ(Get16(file, 34), bits);
    EXPECT_EQ(std::memcmp(file.data() + 36, "data", 4), 0);
    EXPECT_EQ(Get32(file, 40), file.size() - 44);
    return { file.begin() + 44, file.end() };
}

int WriteBytes(WaveOutput& output, const std::vector<uint8_t>& bytes)
{
    WaveBuffer* buffer = output.TakeFreeBuffer();
    if (!buffer || bytes.size() > buffer->bufferLength)
        return 0;
    std::memcpy(buffer->data, bytes.data(), bytes.size());
    buffer->bytesRecorded = static_cast<uint32_t>(bytes.size());
    return output.WriteBuffer(buffer);
}

std::vector<uint8_t> Pattern(size_t bytes, uint8_t seed)
{
    std::vector<uint8_t> data(bytes);
    for (size_t i = 0; i < bytes; ++i)
        data[i] = static_cast<uint8_t>(seed + i * 7);
    return data;
}

// ---- WAV-file sink ---------------------------------------------------------

TEST(WavSink, WritesTheExactPcmAtUnityWithAValidHeader)
{
    const std::string path = TempPath("exact.wav");
    auto device = WavFileWaveOutDevice::Create(path);
    ASSERT_NE(device, nullptr);
    WavData(ReadAll(path), 2, 44100, 16); // valid before anything was opened
    {
        auto output = WaveOutput::Create(*device);
        output->SetDeviceVolume(40); // kept, not applied to the file
        ASSERT_EQ(output->OpenDevice(1, 22050, 16), 1);
        const auto a = Pattern(4096, 1);
        const auto b = Pattern(1000, 99);
        // Far more buffers than the ring holds: each one is done at once.
        for (int i = 0; i < 50; ++i)
            ASSERT_EQ(WriteBytes(*output, i % 2 ? b : a), 1) << i;
        EXPECT_TRUE(output->IsDrained());
        EXPECT_EQ(output->GetDeviceVolume(), 40);
        output->CloseDevice();
        const auto data = WavData(ReadAll(path), 1, 22050, 16);
        ASSERT_EQ(data.size(), 25u * (4096 + 1000));
        EXPECT_TRUE(std::equal(a.begin(), a.end(), data.begin()));
        EXPECT_TRUE(std::equal(b.begin(), b.end(), data.begin() + 4096));
    }
}

TEST(WavSink, TheFileIsValidWhileTheRunIsCutShort)
{
    const std::string path = TempPath("cut.wav");
    auto device = WavFileWaveOutDevice::Create(path);
    ASSERT_NE(device, nullptr);
    auto output = WaveOutput::Create(*device);
    ASSERT_EQ(output->OpenDevice(2, 48000, 16), 1);
    ASSERT_EQ(WriteBytes(*output, Pattern(8000, 3)), 1);
    // Read while the device is still open, as after a kill.
    EXPECT_EQ(WavData(ReadAll(path), 2, 48000, 16).size(), 8000u);
}

TEST(WavSink, PausedAudioWaitsAndAResetDropsIt)
{
    const std::string path = TempPath("paused.wav");
    auto device = WavFileWaveOutDevice::Create(path);
    auto output = WaveOutput::Create(*device);
    ASSERT_EQ(output->OpenDevice(2, 44100, 16), 1);
    output->SetPaused(true);
    ASSERT_EQ(WriteBytes(*output, Pattern(400, 1)), 1);
    EXPECT_EQ(device->DataBytes(), 0u);
    EXPECT_FALSE(output->IsDrained());
    output->SetPaused(false);
    EXPECT_EQ(device->DataBytes(), 400u);
    EXPECT_EQ(output->PlayedFrames(), 100);

    output->SetPaused(true);
    ASSERT_EQ(WriteBytes(*output, Pattern(400, 2)), 1);
    output->Reset();
    output->SetPaused(false);
    EXPECT_EQ(device->DataBytes(), 400u);
    EXPECT_EQ(output->QueuedBuffers(), 0);
}

TEST(WavSink, ItemsAppendAndAnotherFormatIsRefusedOnceAudioIsWritten)
{
    const std::string path = TempPath("items.wav");
    auto device = WavFileWaveOutDevice::Create(path);
    auto output = WaveOutput::Create(*device);
    // A format opened without audio is replaced by the next one.
    ASSERT_EQ(output->OpenDevice(1, 8000, 8), 1);
    output->EndItem();
    ASSERT_EQ(output->OpenDevice(2, 32000, 16), 1);
    ASSERT_EQ(WriteBytes(*output, Pattern(64, 1)), 1);
    output->EndItem();
    ASSERT_EQ(output->OpenDevice(2, 32000, 16), 1);
    ASSERT_EQ(WriteBytes(*output, Pattern(64, 2)), 1);
    output->EndItem();
    EXPECT_EQ(output->OpenDevice(1, 44100, 16), 0);
    EXPECT_EQ(WavData(ReadAll(path), 2, 32000, 16).size(), 128u);
}

TEST(WavSink, AWriteErrorLosesTheDevice)
{
    // A file size limit stands in for a full disk (EFBIG instead of ENOSPC).
    rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 44 + 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto device = WavFileWaveOutDevice::Create(TempPath("full.wav"));
    ASSERT_NE(device, nullptr);
    auto output = WaveOutput::Create(*device);
    ASSERT_EQ(output->OpenDevice(2, 44100, 16), 1);
    EXPECT_EQ(WriteBytes(*output, Pattern(800, 1)), 1);
    EXPECT_EQ(WriteBytes(*output, Pattern(800, 2)), 0);
    EXPECT_TRUE(output->DeviceLost());
    EXPECT_TRUE(output->IsDrained());
    EXPECT_EQ(output->TakeFreeBuffer(), nullptr);
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(WavData(ReadAll(TempPath("full.wav")), 2, 44100, 16).size(), 800u); // the partial write is cut off
}

// ---- SDL audio -------------------------------------------------------------

// SDL's "disk" driver writes what reaches the device to a file, with no
// pacing when its delay is 0.
class SdlDiskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", DiskFile().c_str(), 1);
        setenv("SDL_DISKAUDIODELAY", "0", 1);
        device = SdlWaveOutDevice::Create();
        if (!device)
            GTEST_SKIP() << "SDL's disk audio driver is not available";
    }
    void TearDown() override
    {
        device.reset();
        unsetenv("SDL_AUDIODRIVER");
    }

    template <typename Predicate>
    static bool Eventually(Predicate predicate)
    {
        for (int i = 0; i < 10000 && !predicate(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return predicate();
    }

    virtual std::string DiskFile() const { return diskFile; }

    const std::string diskFile = TempPath("sdl-disk.raw");
    std::unique_ptr<SdlWaveOutDevice> device;
};

TEST_F(SdlDiskTest, PlaysWrittenBuffersInOrderAndCompletesThem)
{
    EXPECT_GE(device->DeviceCount(), 1);
    auto output = WaveOutput::Create(*device);
    ASSERT_EQ(output->OpenDevice(2, 44100, 16), 1);
    output->SetPaused(true); // as the player does: queue first, then play
    std::vector<uint8_t> sent;
    for (int i = 0; i < 3; ++i) {
        const auto block = Pattern(static_cast<size_t>(output->BufferSize()), static_cast<uint8_t>(i * 50 + 1));
        ASSERT_EQ(WriteBytes(*output, block), 1);
        sent.insert(sent.end(), block.begin(), block.end());
    }
    EXPECT_EQ(output->PlayedFrames(), 0);
    output->SetPaused(false);
    ASSERT_TRUE(Eventually([&] { return output->IsDrained() && output->QueuedBuffers() == 0; }));
    EXPECT_EQ(output->PlayedFrames(), static_cast<int64_t>(sent.size() / 4));
    output->CloseDevice();

    const auto heard = ReadAll(diskFile);
    // Silence while paused, then the blocks whole and in order.
    auto found = std::search(heard.begin(), heard.end(), sent.begin(), sent.end());
    EXPECT_NE(found, heard.end());
}

TEST_F(SdlDiskTest, ResetDropsQueuedAudioAndVolumeScales)
{
    auto output = WaveOutput::Create(*device);
    output->SetDeviceVolume(128);
    ASSERT_EQ(output->OpenDevice(1, 8000, 16), 1);
    EXPECT_EQ(output->GetDeviceVolume(), 128);
    output->SetPaused(true);
    ASSERT_EQ(WriteBytes(*output, Pattern(512, 9)), 1);
    output->Reset();
    EXPECT_EQ(output->QueuedBuffers(), 0);
    EXPECT_EQ(output->PlayedFrames(), 0);

    std::vector<uint8_t> loud(512);
    for (size_t i = 0; i < loud.size(); i += 2) {
        loud[i] = 0x00;
        loud[i + 1] = 0x40; // 16384
    }
    ASSERT_EQ(WriteBytes(*output, loud), 1);
    output->SetPaused(false);
    ASSERT_TRUE(Eventually([&] { return output->QueuedBuffers() == 0; }));
    output->CloseDevice();
    const auto heard = ReadAll(diskFile);
    // 16384 at volume 128 (32896/65536) is 8224.
    const std::vector<uint8_t> scaled = { 0x20, 0x20, 0x20, 0x20 };
    EXPECT_NE(std::search(heard.begin(), heard.end(), scaled.begin(), scaled.end()), heard.end());
    const auto dropped = Pattern(512, 9);
    EXPECT_EQ(std::search(heard.begin(), heard.end(), dropped.begin(), dropped.begin() + 64), heard.end());
}

// The disk driver reports its device gone when the file cannot be written:
// the device behaves as one unplugged mid-play.
class SdlLostTest : public SdlDiskTest {
protected:
    std::string DiskFile() const override { return "/dev/full"; }
};

TEST_F(SdlLostTest, ADeviceThatGoesAwayEndsWithAnErrorNotAHang)
{
    auto output = WaveOutput::Create(*device);
    ASSERT_EQ(output->OpenDevice(2, 44100, 16), 1);
    // SDL plays (and fails to write) from the open on, so the loss may be
    // seen before every buffer is written: a write is refused only then.
    for (int32_t i = 0; i < output->BufferCount(); ++i) {
        if (WriteBytes(*output, Pattern(static_cast<size_t>(output->BufferSize()), 1)) != 1) {
            EXPECT_TRUE(output->DeviceLost()) << "write " << i << " refused while the device was there";
            break;
        }
    }
    ASSERT_TRUE(Eventually([&] { return output->DeviceLost(); }));
    EXPECT_TRUE(Eventually([&] { return output->QueuedBuffers() == 0; })); // all reported done
    EXPECT_TRUE(output->IsDrained());
    EXPECT_EQ(output->TakeFreeBuffer(), nullptr); // at once, not blocked
    output->CloseDevice();
}

} // namespace
} // namespace tolvo
