// The output on each real wave-out backend: the WAV-file sink and SDL audio
// (on SDL's file-writing "disk" driver, so no sound card is needed).

#include "../support/TestFolders.h"
#include "audio/WaveOutput.h"
#include "platform/Clock.h"
#include "platform/sdl/WaveOutSdl.h"
#include "platform/sim/WaveOutSim.h"
#include "platform/sim/WaveOutWav.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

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

uint32_t Get16(const std::vector<uint8_t>& b, size_t at) { return b[at] | (b[at + 1] << 8); }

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

TEST(WavSink, APipeGetsOneHeaderOfUnknownLengthAndTheAudioStraightThrough)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::vector<uint8_t> stream;
    {
        auto device = WavFileWaveOutDevice::Create("/proc/self/fd/" + std::to_string(ends[1]));
        ASSERT_NE(device, nullptr);
        auto output = WaveOutput::Create(*device);
        // A format opened without audio is replaced: it leaves no header.
        ASSERT_EQ(output->OpenDevice(2, 44100, 16), 1);
        output->EndItem();
        ASSERT_EQ(output->OpenDevice(1, 22050, 16), 1);
        ASSERT_EQ(WriteBytes(*output, Pattern(3000, 1)), 1);
        ASSERT_EQ(WriteBytes(*output, Pattern(1000, 2)), 1);
        EXPECT_EQ(device->DataBytes(), 4000u);
        output->CloseDevice();
    }
    close(ends[1]);
    uint8_t chunk[4096];
    for (ssize_t got; (got = read(ends[0], chunk, sizeof chunk)) > 0;)
        stream.insert(stream.end(), chunk, chunk + got);
    close(ends[0]);
    ASSERT_EQ(stream.size(), 44u + 4000u);
    EXPECT_EQ(Get32(stream, 4), 0xFFFFFFFFu);
    EXPECT_EQ(Get32(stream, 40), 0xFFFFFFFFu - 36);
    EXPECT_EQ(Get16(stream, 22), 1u);
    EXPECT_EQ(Get32(stream, 24), 22050u);
    const auto first = Pattern(3000, 1);
    const auto second = Pattern(1000, 2);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), stream.begin() + 44));
    EXPECT_TRUE(std::equal(second.begin(), second.end(), stream.begin() + 44 + 3000));
}

TEST(WavSink, DevNullTakesEveryBuffer)
{
    auto device = WavFileWaveOutDevice::Create("/dev/null");
    ASSERT_NE(device, nullptr);
    auto output = WaveOutput::Create(*device);
    ASSERT_EQ(output->OpenDevice(2, 48000, 16), 1);
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(WriteBytes(*output, Pattern(4096, uint8_t(i))), 1) << i;
    EXPECT_EQ(device->DataBytes(), 20u * 4096);
    EXPECT_FALSE(output->DeviceLost());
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
        setenv("SDL_DISKAUDIODELAY", DiskDelayMs(), 1);
        device = SdlWaveOutDevice::Create(Timing());
        if (!device)
            GTEST_SKIP() << "SDL's disk audio driver is not available";
    }
    void TearDown() override
    {
        device.reset();
        unsetenv("SDL_AUDIODRIVER");
    }

    template <typename Predicate> static bool Eventually(Predicate predicate)
    {
        for (int i = 0; i < 10000 && !predicate(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return predicate();
    }

    virtual std::string DiskFile() const { return diskFile; }
    virtual const char* DiskDelayMs() const { return "0"; }
    virtual SdlWaveOutTiming Timing() const { return {}; }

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
    device->CloseUnusedDevices(); // SDL has written everything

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
    device->CloseUnusedDevices();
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

// ---- SDL audio while paused ------------------------------------------------

// Bytes that are never silence (0 for 16-bit samples), so what a device
// played can be told from the silence around it.
std::vector<uint8_t> LoudPattern(size_t bytes, uint8_t seed)
{
    std::vector<uint8_t> data(bytes);
    for (size_t i = 0; i < bytes; ++i)
        data[i] = static_cast<uint8_t>(1 + (seed + i * 7) % 255);
    return data;
}

// What reached a device, less the silence before and after it.
std::vector<uint8_t> Played(const std::vector<uint8_t>& heard)
{
    const auto first = std::find_if(heard.begin(), heard.end(), [](uint8_t b) { return b != 0; });
    const auto last = std::find_if(heard.rbegin(), heard.rend(), [](uint8_t b) { return b != 0; }).base();
    return first < last ? std::vector<uint8_t>(first, last) : std::vector<uint8_t>();
}

// Buffers for a stream driven directly, and the done reports it makes.
class StreamBuffers {
public:
    // `count` buffers of `bytes` each, every one a different loud pattern.
    StreamBuffers(int count, uint32_t bytes)
    {
        for (int i = 0; i < count; ++i)
            data_.push_back(LoudPattern(bytes, static_cast<uint8_t>(i * 37)));
        buffers_.resize(data_.size());
        for (size_t i = 0; i < data_.size(); ++i) {
            buffers_[i].data = data_[i].data();
            buffers_[i].bufferLength = bytes;
            buffers_[i].bytesRecorded = bytes;
        }
    }

    WaveDoneCallback Done()
    {
        return [this](WaveBuffer* buffer) {
            std::lock_guard lock(mutex_);
            done_.push_back(buffer);
        };
    }
    // Writes buffers [from, to); false at the first refused.
    bool Write(WaveOutStream& stream, int from, int to)
    {
        for (int i = from; i < to; ++i)
            if (stream.Write(&buffers_[static_cast<size_t>(i)]) != WaveOk)
                return false;
        return true;
    }
    size_t DoneCount()
    {
        std::lock_guard lock(mutex_);
        return done_.size();
    }
    // True when buffers [0, count) were reported, once each and in order.
    bool DoneInOrder(int count)
    {
        std::lock_guard lock(mutex_);
        if (done_.size() != static_cast<size_t>(count))
            return false;
        for (size_t i = 0; i < done_.size(); ++i)
            if (done_[i] != &buffers_[i])
                return false;
        return true;
    }
    // Every byte of buffers [0, count), back to back.
    std::vector<uint8_t> Sent(int count) const
    {
        std::vector<uint8_t> sent;
        for (int i = 0; i < count; ++i)
            sent.insert(sent.end(), data_[static_cast<size_t>(i)].begin(), data_[static_cast<size_t>(i)].end());
        return sent;
    }

private:
    std::vector<std::vector<uint8_t>> data_;
    std::vector<WaveBuffer> buffers_;
    std::mutex mutex_;
    std::vector<WaveBuffer*> done_;
};

// A paused stream lets its device go after 20 ms here. The disk driver
// writes a callback's 2 KB every millisecond (8 kHz mono, 1024 frames a
// callback), so a paused device's silence stays small.
class SdlPausedTest : public SdlDiskTest {
protected:
    const char* DiskDelayMs() const override { return "1"; }
    SdlWaveOutTiming Timing() const override { return { 20, 5 }; }

    const WaveFormat format = WaveFormat::Pcm(1, 8000, 16);
};

// The disk file as a named pipe that the test drains only once told to:
// until then the full pipe holds SDL's audio thread in its write, so the
// stream cannot play more than the pipe and SDL's file buffer hold.
class PipeReader {
public:
    explicit PipeReader(std::string path)
        : path_(std::move(path))
    {
        created_ = mkfifo(path_.c_str(), 0600) == 0;
        if (created_)
            thread_ = std::thread([this] { Run(); });
    }
    ~PipeReader()
    {
        Drain();
        // A reader still waiting for its writer (the device never opened)
        // is let go by a writer of our own.
        const int writer = open(path_.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            close(writer);
        if (thread_.joinable())
            thread_.join();
        unlink(path_.c_str());
    }
    bool Created() const { return created_; }
    void Drain()
    {
        {
            std::lock_guard lock(mutex_);
            draining_ = true;
        }
        go_.notify_all();
    }
    // Everything written, once the writer closed the pipe.
    std::vector<uint8_t> Heard()
    {
        Drain();
        if (thread_.joinable())
            thread_.join();
        return heard_;
    }

private:
    void Run()
    {
        const int fd = open(path_.c_str(), O_RDONLY); // until the writer opens
        if (fd < 0)
            return;
        {
            std::unique_lock lock(mutex_);
            go_.wait(lock, [this] { return draining_; });
        }
        uint8_t chunk[4096];
        for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;)
            heard_.insert(heard_.end(), chunk, chunk + n);
        close(fd);
    }

    const std::string path_;
    bool created_ = false;
    std::mutex mutex_;
    std::condition_variable go_;
    bool draining_ = false;
    std::vector<uint8_t> heard_;
    std::thread thread_;
};

class SdlPausedPipeTest : public SdlPausedTest {
protected:
    std::string DiskFile() const override { return pipeFile; }

    const std::string pipeFile = TempPath("sdl-disk.pipe");
};

TEST_F(SdlPausedPipeTest, APausedStreamClosesItsDeviceAndCarriesOnWhereItStood)
{
    PipeReader pipe(pipeFile);
    ASSERT_TRUE(pipe.Created());
    constexpr int Count = 64;
    constexpr uint32_t Bytes = 3000; // not a whole callback: the pause falls inside a buffer
    StreamBuffers buffers(Count, Bytes);
    std::unique_ptr<WaveOutStream> stream;
    ASSERT_EQ(device->Open(format, buffers.Done(), stream), WaveOk);
    struct DrainFirst { // the stream's close waits for SDL's write into the pipe
        PipeReader& pipe;
        ~DrainFirst() { pipe.Drain(); }
    } drainFirst { pipe };
    stream->SetVolume(0x1234FFFF); // unity on the one channel, a word to keep
    EXPECT_EQ(stream->Pause(), WaveOk);
    ASSERT_TRUE(buffers.Write(*stream, 0, Count));
    EXPECT_EQ(stream->Restart(), WaveOk);
    ASSERT_TRUE(Eventually([&] { return stream->Position() > 0; }));
    EXPECT_EQ(stream->Pause(), WaveOk);
    pipe.Drain();

    ASSERT_TRUE(Eventually([&] { return device->DevicesOpen() == 0; }));
    EXPECT_FALSE(device->AudioRunning());
    const int64_t heldAt = stream->Position();
    const int64_t total = int64_t { Count } * Bytes / 2;
    ASSERT_LT(heldAt, total) << "the pipe cannot hold the whole queue";
    EXPECT_FALSE(stream->Lost());
    const auto first = Played(pipe.Heard());

    // The device opens again on a file of its own.
    const std::string rest = TempPath("sdl-rest.raw");
    setenv("SDL_DISKAUDIOFILE", rest.c_str(), 1);
    EXPECT_EQ(stream->Restart(), WaveOk); // the device comes from the pool's thread
    ASSERT_TRUE(Eventually([&] { return device->DeviceOpens() == 2; }));
    EXPECT_EQ(device->DevicesOpen(), 1);
    ASSERT_TRUE(Eventually([&] { return buffers.DoneCount() == Count; }));
    EXPECT_TRUE(buffers.DoneInOrder(Count));
    EXPECT_EQ(stream->Position(), total);
    EXPECT_EQ(stream->GetVolume(), 0x1234FFFFu);
    stream.reset();
    EXPECT_EQ(device->DevicesOpen(), 1); // kept for the next stream
    device->CloseUnusedDevices();
    EXPECT_EQ(device->DevicesOpen(), 0);

    // Every byte once, in order: up to the held position before the close,
    // the rest after it.
    const auto sent = buffers.Sent(Count);
    const auto split = sent.begin() + heldAt * 2;
    EXPECT_TRUE(std::equal(first.begin(), first.end(), sent.begin(), split));
    const auto second = Played(ReadAll(rest));
    EXPECT_TRUE(std::equal(second.begin(), second.end(), split, sent.end()));
}

// A pause shorter than the limit (an hour here), with a seek in it, keeps
// the device: the watchdog looks every millisecond meanwhile.
class SdlShortPauseTest : public SdlPausedTest {
protected:
    SdlWaveOutTiming Timing() const override { return { 3'600'000, 1 }; }
};

TEST_F(SdlShortPauseTest, AShortPauseAndASeekKeepTheDevice)
{
    StreamBuffers buffers(4, 3000);
    std::unique_ptr<WaveOutStream> stream;
    ASSERT_EQ(device->Open(format, buffers.Done(), stream), WaveOk);
    ASSERT_TRUE(buffers.Write(*stream, 0, 2));
    ASSERT_TRUE(Eventually([&] { return buffers.DoneCount() == 2; }));
    EXPECT_EQ(stream->Pause(), WaveOk);
    // Paused for at least 16 callbacks of silence, as the device sees it.
    const auto grown = [&](uintmax_t size) {
        return Eventually([&] { return std::filesystem::file_size(diskFile) >= size + 16 * 2048; });
    };
    ASSERT_TRUE(grown(std::filesystem::file_size(diskFile)));
    EXPECT_EQ(stream->Reset(), WaveOk);
    ASSERT_TRUE(buffers.Write(*stream, 2, 4));
    ASSERT_TRUE(grown(std::filesystem::file_size(diskFile)));
    EXPECT_EQ(stream->Restart(), WaveOk);
    ASSERT_TRUE(Eventually([&] { return buffers.DoneCount() == 4; }));
    EXPECT_TRUE(buffers.DoneInOrder(4));
    EXPECT_EQ(stream->Position(), 3000);
    EXPECT_EQ(device->DeviceOpens(), 1);
    EXPECT_EQ(device->DevicesOpen(), 1);
}

// What SDL handed to the sound server would play on after a seek: a Discard
// after audio was played changes the device (the old one's close drops it),
// once; the stream plays on, on the new one.
TEST_F(SdlShortPauseTest, ADiscardAfterPlayedAudioTakesAFreshDeviceOnce)
{
    StreamBuffers buffers(4, 3000);
    std::unique_ptr<WaveOutStream> stream;
    ASSERT_EQ(device->Open(format, buffers.Done(), stream), WaveOk);
    stream->Discard(); // nothing played yet: the device stays
    EXPECT_EQ(device->DeviceOpens(), 1);
    ASSERT_TRUE(buffers.Write(*stream, 0, 2));
    ASSERT_TRUE(Eventually([&] { return buffers.DoneCount() == 2; }));
    EXPECT_EQ(stream->Reset(), WaveOk);
    stream->Discard(); // the fresh device comes from the pool's thread
    ASSERT_TRUE(Eventually([&] { return device->DeviceOpens() == 2; }));
    ASSERT_TRUE(Eventually([&] { return device->DevicesOpen() == 1; })) << "the old device is closed";
    EXPECT_EQ(stream->Reset(), WaveOk);
    stream->Discard(); // nothing handed since the last one
    EXPECT_EQ(device->DeviceOpens(), 2);

    ASSERT_TRUE(buffers.Write(*stream, 2, 4));
    EXPECT_EQ(stream->Restart(), WaveOk);
    ASSERT_TRUE(Eventually([&] { return buffers.DoneCount() == 4; }));
    EXPECT_TRUE(buffers.DoneInOrder(4));
    EXPECT_EQ(stream->Position(), 3000);
    EXPECT_FALSE(stream->Lost());
}

// With no limit the first watchdog look after a pause lets the device go,
// and SDL's close takes two callback periods: a Restart a few milliseconds
// after the pause mostly comes while the old device is still closing (and
// sometimes before or after; every order must play on, on a new device).
class SdlRestartDuringCloseTest : public SdlPausedTest {
protected:
    SdlWaveOutTiming Timing() const override { return { 0, 1 }; }
};

TEST_F(SdlRestartDuringCloseTest, ARestartWhileTheOldDeviceClosesPlaysOn)
{
    constexpr int Count = 4;
    StreamBuffers buffers(Count, 3000);
    std::unique_ptr<WaveOutStream> stream;
    ASSERT_EQ(device->Open(format, buffers.Done(), stream), WaveOk);
    for (int i = 0; i < Count; ++i) {
        EXPECT_EQ(stream->Pause(), WaveOk);
        ASSERT_TRUE(buffers.Write(*stream, i, i + 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(3)); // lets the close begin; not a verdict
        EXPECT_EQ(stream->Restart(), WaveOk);
        ASSERT_TRUE(Eventually([&] { return buffers.DoneCount() == static_cast<size_t>(i + 1); }));
    }
    EXPECT_TRUE(buffers.DoneInOrder(Count));
    EXPECT_EQ(stream->Position(), Count * 1500);
    EXPECT_FALSE(stream->Lost());
    device->CloseUnusedDevices(); // the ones let go are closed
    EXPECT_EQ(device->DevicesOpen(), 1);
    EXPECT_GE(device->DeviceOpens(), 1);
    EXPECT_LE(device->DeviceOpens(), 1 + Count);
}

// SDL's open waits for the sound server (here the disk driver's open of a
// pipe nobody reads yet): a Restart after a long pause and a Discard return
// at once meanwhile, and the stream plays on once the device is there.
TEST_F(SdlRestartDuringCloseTest, ARestartReturnsWhileItsDeviceOpens)
{
    StreamBuffers buffers(2, 3000);
    std::unique_ptr<WaveOutStream> stream;
    ASSERT_EQ(device->Open(format, buffers.Done(), stream), WaveOk);
    EXPECT_EQ(stream->Pause(), WaveOk);
    ASSERT_TRUE(buffers.Write(*stream, 0, 2));
    ASSERT_TRUE(Eventually([&] { return device->DevicesOpen() == 0; })); // let go during the pause
    const std::string slow = TempPath("sdl-slow.pipe");
    ASSERT_EQ(mkfifo(slow.c_str(), 0600), 0);
    setenv("SDL_DISKAUDIOFILE", slow.c_str(), 1);
    // The reader comes when told, or after half a minute: a Restart that
    // waits for the open then fails the checks below instead of hanging.
    std::mutex mutex;
    std::condition_variable told;
    bool come = false;
    std::vector<uint8_t> heard;
    std::thread reader([&] {
        {
            std::unique_lock lock(mutex);
            told.wait_for(lock, std::chrono::seconds(30), [&] { return come; });
        }
        const int fd = open(slow.c_str(), O_RDONLY);
        uint8_t chunk[4096];
        for (ssize_t n; fd >= 0 && (n = read(fd, chunk, sizeof chunk)) > 0;)
            heard.insert(heard.end(), chunk, chunk + n);
        if (fd >= 0)
            close(fd);
    });

    EXPECT_EQ(stream->Restart(), WaveOk);
    EXPECT_TRUE(Eventually([&] { return device->AudioRunning(); })) << "no open began";
    stream->Discard();
    EXPECT_EQ(stream->Position(), 0);
    EXPECT_FALSE(stream->Lost());
    EXPECT_EQ(device->DeviceOpens(), 1) << "the open did not wait for the pipe";

    {
        std::lock_guard lock(mutex);
        come = true;
    }
    told.notify_all();
    EXPECT_TRUE(Eventually([&] { return buffers.DoneCount() == 2; }));
    EXPECT_TRUE(buffers.DoneInOrder(2));
    EXPECT_EQ(stream->Position(), 3000);
    EXPECT_EQ(device->DeviceOpens(), 2);
    stream.reset();
    device->CloseUnusedDevices(); // the writer closes: the reader sees the end
    reader.join();
    unlink(slow.c_str());
    EXPECT_TRUE(Played(heard) == buffers.Sent(2));
}

// A stream's device goes back to the pool: the next stream of the same
// format plays on it right after the first one's audio (one SDL open, one
// file), one of another format gets a new device and the kept one closes.
TEST_F(SdlPausedTest, TheNextStreamOfAFormatPlaysOnTheDeviceTheLastOneLetGo)
{
    constexpr int Count = 4;
    StreamBuffers buffers(Count, 3000);
    for (int i = 0; i < Count; ++i) {
        std::unique_ptr<WaveOutStream> stream;
        ASSERT_EQ(device->Open(format, buffers.Done(), stream), WaveOk);
        ASSERT_TRUE(buffers.Write(*stream, i, i + 1));
        ASSERT_TRUE(Eventually([&] { return buffers.DoneCount() == static_cast<size_t>(i + 1); }));
    }
    EXPECT_EQ(device->DeviceOpens(), 1);
    EXPECT_EQ(device->DevicesOpen(), 1); // kept for the next one

    setenv("SDL_DISKAUDIOFILE", TempPath("sdl-stereo.raw").c_str(), 1);
    std::unique_ptr<WaveOutStream> stereo;
    ASSERT_EQ(device->Open(
                  WaveFormat::Pcm(2, 8000, 16), [](WaveBuffer*) {}, stereo),
        WaveOk);
    EXPECT_EQ(device->DeviceOpens(), 2);
    ASSERT_TRUE(Eventually([&] { return device->DevicesOpen() == 1; })); // the mono one closed
    stereo.reset();
    device->CloseUnusedDevices();
    EXPECT_EQ(device->DevicesOpen(), 0);

    // Each stream's audio whole, in order, on the one device's file.
    const auto heard = ReadAll(diskFile);
    auto from = heard.begin();
    for (int i = 0; i < Count; ++i) {
        const auto one = buffers.Sent(i + 1);
        const auto found = std::search(from, heard.end(), one.end() - 3000, one.end());
        ASSERT_NE(found, heard.end()) << "stream " << i;
        from = found + 3000;
    }
}

// Quick track changes between two formats open a device at each change,
// faster than a device closes (two of its periods, 256 ms here): every open
// is taken all the same, as SDL would refuse a 17th open device.
TEST_F(SdlPausedTest, QuickChangesBetweenFormatsOpenEveryDevice)
{
    constexpr int Changes = 24;
    StreamBuffers buffers(Changes, 2000);
    for (int i = 0; i < Changes; ++i) {
        std::unique_ptr<WaveOutStream> stream;
        ASSERT_EQ(device->Open(WaveFormat::Pcm(i % 2 + 1, 8000, 16), buffers.Done(), stream), WaveOk) << "change " << i;
        ASSERT_TRUE(buffers.Write(*stream, i, i + 1));
        ASSERT_TRUE(Eventually([&] { return buffers.DoneCount() == static_cast<size_t>(i + 1); })) << "change " << i;
    }
    EXPECT_EQ(device->DeviceOpens(), Changes);
    device->CloseUnusedDevices();
    EXPECT_EQ(device->DevicesOpen(), 0);
}

// The next item has another format, so another device: it gets it only once
// the kept one's audio has been heard (it plays in real time from its first
// period), or the two would sound at once, the new start over the old end.
TEST_F(SdlPausedTest, AStreamOfAnotherFormatWaitsUntilTheLastOnesAudioIsHeard)
{
    constexpr uint32_t Bytes = 3000; // 1500 frames: 187.5 ms
    StreamBuffers buffers(1, Bytes);
    const int64_t writtenAtMs = MonotonicNowMs(); // the first period comes later
    {
        std::unique_ptr<WaveOutStream> mono;
        ASSERT_EQ(device->Open(format, buffers.Done(), mono), WaveOk);
        ASSERT_TRUE(buffers.Write(*mono, 0, 1));
        ASSERT_TRUE(Eventually([&] { return buffers.DoneCount() == 1; }));
    }
    setenv("SDL_DISKAUDIOFILE", TempPath("sdl-stereo.raw").c_str(), 1);
    std::unique_ptr<WaveOutStream> stereo;
    ASSERT_EQ(device->Open(
                  WaveFormat::Pcm(2, 8000, 16), [](WaveBuffer*) {}, stereo),
        WaveOk);
    const int64_t audioMs = Bytes / format.blockAlign * 1000 / format.samplesPerSec;
    EXPECT_GE(MonotonicNowMs() - writtenAtMs, audioMs) << "the new device opened while the old one played";
    EXPECT_EQ(device->DeviceOpens(), 2);
}

class SdlKeptBrieflyTest : public SdlPausedTest {
protected:
    SdlWaveOutTiming Timing() const override { return { 20, 5, 20 }; }
};

// Nobody takes the kept device: it closes after its time, and SDL's audio
// stops with it.
TEST_F(SdlKeptBrieflyTest, AKeptDeviceClosesWhenNoStreamTakesIt)
{
    StreamBuffers buffers(1, 3000);
    std::unique_ptr<WaveOutStream> stream;
    ASSERT_EQ(device->Open(format, buffers.Done(), stream), WaveOk);
    ASSERT_TRUE(buffers.Write(*stream, 0, 1));
    ASSERT_TRUE(Eventually([&] { return buffers.DoneCount() == 1; }));
    stream.reset();
    ASSERT_TRUE(Eventually([&] { return device->DevicesOpen() == 0; }));
    EXPECT_FALSE(device->AudioRunning());
}

// A period whose stream runs out waits for more audio (an hour here, so the
// test never depends on how fast it hands over); the device is kept as long.
class SdlRefillTest : public SdlPausedTest {
protected:
    SdlWaveOutTiming Timing() const override { return { 3'600'000, 5, 3'600'000, 3'600'000 }; }

    // Plays `bytes` as one item the way the decode thread does: the output
    // opens paused, the audio is queued, it plays, drains and the item ends.
    void PlayItem(WaveOutput& output, const std::vector<uint8_t>& bytes)
    {
        ASSERT_EQ(
            output.OpenDevice(format.channels, static_cast<int32_t>(format.samplesPerSec), format.bitsPerSample), 1);
        output.SetPaused(true);
        const size_t size = static_cast<size_t>(output.BufferSize());
        for (size_t at = 0; at < bytes.size(); at += size) {
            const auto end = bytes.begin() + static_cast<std::ptrdiff_t>(std::min(at + size, bytes.size()));
            ASSERT_EQ(
                WriteBytes(output, std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at), end)), 1);
        }
        output.SetPaused(false);
        ASSERT_TRUE(Eventually([&] { return output.IsDrained(); }));
        output.EndItem(); // closes the stream; its device goes back to the pool
    }
};

// Each item is 1500 frames, not a whole callback of 1024: without the wait
// the second item would start a callback later, after silence.
TEST_F(SdlRefillTest, TheNextItemPlaysRightAfterTheLastOnesAudio)
{
    auto output = WaveOutput::Create(*device);
    const auto first = LoudPattern(3000, 1);
    const auto second = LoudPattern(3000, 2);
    PlayItem(*output, first);
    PlayItem(*output, second);
    EXPECT_EQ(device->DeviceOpens(), 1);
    device->CloseUnusedDevices(); // ends the wait of the last item's period

    auto both = first;
    both.insert(both.end(), second.begin(), second.end());
    const auto heard = Played(ReadAll(diskFile));
    EXPECT_EQ(heard.size(), both.size()) << "bytes between and around the two items' audio";
    EXPECT_TRUE(heard == both);
}

TEST_F(SdlRefillTest, AStreamThatRanOutPlaysOnWithoutSilenceWhenMoreIsWritten)
{
    StreamBuffers buffers(2, 3000);
    std::unique_ptr<WaveOutStream> stream;
    ASSERT_EQ(device->Open(format, buffers.Done(), stream), WaveOk);
    ASSERT_TRUE(buffers.Write(*stream, 0, 1));
    ASSERT_TRUE(Eventually([&] { return buffers.DoneCount() == 1; }));
    ASSERT_TRUE(buffers.Write(*stream, 1, 2));
    ASSERT_TRUE(Eventually([&] { return buffers.DoneCount() == 2; }));
    EXPECT_TRUE(buffers.DoneInOrder(2));
    stream.reset();
    device->CloseUnusedDevices();
    const auto heard = Played(ReadAll(diskFile));
    EXPECT_EQ(heard.size(), 6000u) << "bytes between and around the two buffers";
    EXPECT_TRUE(heard == buffers.Sent(2));
}

// Bytes of silence a device wrote before its first audio.
size_t SilenceBefore(const std::vector<uint8_t>& heard)
{
    return static_cast<size_t>(
        std::find_if(heard.begin(), heard.end(), [](uint8_t b) { return b != 0; }) - heard.begin());
}

// A new device's periods wait an hour for its first audio here, so the test
// never depends on how fast the prebuffer is queued. The disk takes a period
// at most every DiskPeriodMs: SDL's own silence before the device starts is
// one period, and one more for each DiskPeriodMs that SDL's open and the
// start take.
class SdlFirstAudioTest : public SdlRefillTest {
protected:
    static constexpr int64_t DiskPeriodMs = 30;
    const char* DiskDelayMs() const override { return "30"; }
    SdlWaveOutTiming Timing() const override { return { 3'600'000, 5, 3'600'000, 40, 3'600'000 }; }
};

// The output opens held paused and queues its prebuffer before it plays, as
// the player does: silence the new device sent meanwhile would play ahead of
// the first audio (a whole period or more of it on a sound server).
TEST_F(SdlFirstAudioTest, ANewDeviceSendsNoSilenceBeforeItsFirstAudio)
{
    auto output = WaveOutput::Create(*device);
    // SDL's device opens and starts within this call: the periods of
    // silence it may write meanwhile fit in the time the call took.
    const auto opening = std::chrono::steady_clock::now();
    ASSERT_EQ(output->OpenDevice(1, 8000, 16), 1);
    const int64_t openMs
        = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - opening).count();
    const size_t sdlSilence = static_cast<size_t>(1 + openMs / DiskPeriodMs) * 2048u;
    output->SetPaused(true);
    std::vector<uint8_t> audio;
    for (int i = 0; i < 3; ++i) {
        const auto block = LoudPattern(static_cast<size_t>(output->BufferSize()), static_cast<uint8_t>(i * 50));
        ASSERT_EQ(WriteBytes(*output, block), 1);
        audio.insert(audio.end(), block.begin(), block.end());
    }
    // Time for a device that plays silence while the stream is held to send
    // several periods of it; not a verdict.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    output->SetPaused(false);
    ASSERT_TRUE(Eventually([&] { return output->IsDrained(); }));
    output->CloseDevice();
    device->CloseUnusedDevices();
    const auto heard = ReadAll(diskFile);
    // SDL opens a device paused and may write a period (1024 frames) of its
    // own silence before the device is started, and more if the open took
    // longer than a period; nothing more comes first.
    EXPECT_LE(SilenceBefore(heard), sdlSilence) << "the open took " << openMs << " ms";
    EXPECT_TRUE(Played(heard) == audio);
}

TEST_F(SdlPausedTest, AReopenThatFailsLosesTheDeviceAndReportsEveryBuffer)
{
    StreamBuffers buffers(3, 3000);
    std::unique_ptr<WaveOutStream> stream;
    ASSERT_EQ(device->Open(format, buffers.Done(), stream), WaveOk);
    EXPECT_EQ(stream->Pause(), WaveOk);
    ASSERT_TRUE(buffers.Write(*stream, 0, 3));
    ASSERT_TRUE(Eventually([&] { return device->DevicesOpen() == 0; }));
    // The sound server went away meanwhile: the device cannot be opened.
    setenv("SDL_DISKAUDIOFILE", TempPath("no-such-folder/sdl.raw").c_str(), 1);
    EXPECT_EQ(stream->Restart(), WaveOk); // at once: the pool's thread tries to open
    ASSERT_TRUE(Eventually([&] { return stream->Lost(); }));
    ASSERT_TRUE(Eventually([&] { return buffers.DoneCount() == 3; }));
    EXPECT_TRUE(buffers.DoneInOrder(3));
    EXPECT_EQ(stream->Position(), 0);
    EXPECT_EQ(buffers.Write(*stream, 0, 1), false);
    EXPECT_EQ(stream->Restart(), WaveError);
    EXPECT_EQ(stream->Pause(), WaveError);
    EXPECT_EQ(stream->Reset(), WaveOk);
    EXPECT_EQ(device->DevicesOpen(), 0);
    EXPECT_FALSE(device->AudioRunning()); // the failed open left nothing started
    stream.reset();
    EXPECT_EQ(buffers.DoneCount(), 3u);
}

TEST_F(SdlPausedTest, AStreamDestroyedWhileItsDeviceIsClosedReportsItsBuffers)
{
    StreamBuffers buffers(3, 3000);
    std::unique_ptr<WaveOutStream> stream;
    ASSERT_EQ(device->Open(format, buffers.Done(), stream), WaveOk);
    EXPECT_EQ(stream->Pause(), WaveOk);
    ASSERT_TRUE(buffers.Write(*stream, 0, 3));
    ASSERT_TRUE(Eventually([&] { return device->DevicesOpen() == 0; }));
    EXPECT_FALSE(device->AudioRunning());
    stream.reset();
    EXPECT_TRUE(buffers.DoneInOrder(3));
    EXPECT_EQ(device->DevicesOpen(), 0);
    EXPECT_EQ(device->DeviceOpens(), 1);
}

// ---- A lost SDL stream -----------------------------------------------------

// How a stream comes to be lost. The disk driver cannot write "/dev/full",
// so a device playing into it goes away at its first write.
enum class Reopen {
    None, // lost on the device it was opened with
    OnFullDisk, // paused past the limit, then Restart takes a device that goes away
    Fails, // paused past the limit, then Restart gets no device at all
};

struct LossCase {
    const char* name;
    bool firstOnFullDisk; // the device the stream is opened with goes away
    bool paused; // paused before the buffers are written
    Reopen reopen;
    SdlWaveOutTiming timing;
};

void PrintTo(const LossCase& c, std::ostream* out) { *out << c.name; }

// The watchdog looks every millisecond while it watches; the pause limit is
// an hour where the stream must keep its device and nil where it must let it
// go at the first look.
const LossCase lossCases[] = {
    { "WhilePlaying", true, false, Reopen::None, { 3'600'000, 1 } },
    { "WhilePaused", true, true, Reopen::None, { 3'600'000, 1 } },
    { "OnTheDeviceARestartTook", false, true, Reopen::OnFullDisk, { 0, 1 } },
    { "ByARestartWithNoDevice", false, true, Reopen::Fails, { 0, 1 } },
};

class SdlLostStreamTest : public SdlPausedTest, public ::testing::WithParamInterface<LossCase> {
protected:
    std::string DiskFile() const override { return GetParam().firstOnFullDisk ? "/dev/full" : diskFile; }
    SdlWaveOutTiming Timing() const override { return GetParam().timing; }
};

// A lost stream has nothing left to watch: its watchdog looks no more, and
// nothing the output still does with the stream brings it back, while every
// buffer is reported once and writes are refused.
TEST_P(SdlLostStreamTest, ItsWatchdogRestsAndEveryBufferIsReportedOnce)
{
    const LossCase& c = GetParam();
    constexpr int Count = 3;
    StreamBuffers buffers(Count, 3000);
    std::unique_ptr<WaveOutStream> stream;
    ASSERT_EQ(device->Open(format, buffers.Done(), stream), WaveOk);
    if (c.paused)
        stream->Pause(); // refused if the device has gone already
    // SDL plays (and may fail to write) from the open on: a write is
    // refused only once the loss is seen.
    int written = 0;
    while (written < Count && buffers.Write(*stream, written, written + 1))
        ++written;
    if (written < Count) {
        EXPECT_TRUE(stream->Lost()) << "write " << written << " refused while the device was there";
    }
    if (c.reopen != Reopen::None) {
        ASSERT_EQ(written, Count);
        ASSERT_TRUE(Eventually([&] { return device->DevicesOpen() == 0; })); // let go during the pause
        const std::string next = c.reopen == Reopen::OnFullDisk ? "/dev/full" : TempPath("no-such-folder/sdl.raw");
        setenv("SDL_DISKAUDIOFILE", next.c_str(), 1);
        EXPECT_EQ(stream->Restart(), WaveOk); // at once: the device comes from the pool's thread
    }
    ASSERT_TRUE(Eventually([&] { return stream->Lost(); }));
    // The look that found the loss was counted before the loss showed.
    const int64_t looks = device->WatchdogLooks();

    ASSERT_TRUE(Eventually([&] { return buffers.DoneCount() == static_cast<size_t>(written); }));
    EXPECT_TRUE(buffers.DoneInOrder(written));
    EXPECT_FALSE(buffers.Write(*stream, 0, 1));
    EXPECT_EQ(stream->Restart(), WaveError);
    EXPECT_EQ(stream->Pause(), WaveError);
    EXPECT_EQ(stream->Reset(), WaveOk);
    // A watchdog still looking would look dozens of times meanwhile; a
    // resting one passes however long this is (not a verdict).
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(device->WatchdogLooks(), looks);

    stream.reset();
    EXPECT_EQ(buffers.DoneCount(), static_cast<size_t>(written));
    device->CloseUnusedDevices();
    EXPECT_EQ(device->DevicesOpen(), 0);
}

INSTANTIATE_TEST_SUITE_P(HowItWasLost, SdlLostStreamTest, ::testing::ValuesIn(lossCases),
    [](const ::testing::TestParamInfo<LossCase>& loss) { return std::string(loss.param.name); });

} // namespace
} // namespace tolvo
