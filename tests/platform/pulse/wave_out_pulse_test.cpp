// The sound server's wave-out backend against a private PulseAudio daemon
// with a null sink: the stream contract of WaveOut.h as the output relies on
// it, a pause that stops at what was heard and loses nothing, and a server
// killed in the middle of playing.

#include "../../support/PrivateSoundServer.h"
#include "platform/pulse/WaveOutPulse.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tolvo {
namespace {

constexpr uint32_t Rate = 44100;
constexpr uint32_t FrameBytes = 4; // 16-bit stereo
constexpr auto Patience = std::chrono::seconds(10); // for what the server does in well under a second

// Buffers of `ms` each, frame i of buffer b holding the sample b + 1 in
// both channels, and the done callbacks they get, in order.
class Buffers {
public:
    Buffers(int count, uint32_t ms)
        : data_(count, std::vector<uint8_t>(Rate * ms / 1000 * FrameBytes))
        , headers_(count)
    {
        for (int b = 0; b < count; ++b) {
            for (size_t i = 0; i < data_[b].size(); i += 2) {
                const int16_t sample = static_cast<int16_t>(b + 1);
                std::memcpy(&data_[b][i], &sample, 2);
            }
            headers_[b].data = data_[b].data();
            headers_[b].bufferLength = headers_[b].bytesRecorded = static_cast<uint32_t>(data_[b].size());
        }
    }

    WaveDoneCallback Callback()
    {
        return [this](WaveBuffer* buffer) {
            std::lock_guard lock(mutex_);
            done_.push_back(static_cast<int>(buffer - headers_.data()));
            changed_.notify_all();
        };
    }

    WaveBuffer* operator[](int b) { return &headers_[b]; }
    int Count() const { return static_cast<int>(headers_.size()); }
    int64_t FramesEach() const { return static_cast<int64_t>(data_[0].size() / FrameBytes); }

    std::vector<int> Done()
    {
        std::lock_guard lock(mutex_);
        return done_;
    }

    // Waits until `count` buffers were reported done.
    bool WaitDone(size_t count)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, Patience, [&] { return done_.size() >= count; });
    }

private:
    std::vector<std::vector<uint8_t>> data_;
    std::vector<WaveBuffer> headers_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> done_;
};

// Polls `condition` (what the server does arrives on its own thread) until
// it holds or the patience runs out.
bool Eventually(const std::function<bool()>& condition)
{
    const auto until = std::chrono::steady_clock::now() + Patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::vector<int> Sequence(int count)
{
    std::vector<int> order(count);
    for (int i = 0; i < count; ++i)
        order[i] = i;
    return order;
}

class PulseWaveOutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!test::PrivateSoundServer::Available())
            GTEST_SKIP() << "pulseaudio is not installed";
        server_ = std::make_unique<test::PrivateSoundServer>("tolvo-pulse");
        ASSERT_TRUE(server_->Running()) << "the private sound server did not start";
        environment_.Set("PULSE_SERVER", server_->Address());
        environment_.Unset("PULSE_SINK");
        PulseWaveOutTiming timing;
        timing.raiseAfterMs = 200; // the longer target is reached within each test
        timing.serverWaitMs = 2000;
        device_ = PulseWaveOutDevice::Create(timing);
        ASSERT_NE(device_, nullptr) << "libpulse cannot be loaded";
        ASSERT_EQ(device_->DeviceCount(), 1);
    }

    std::unique_ptr<WaveOutStream> Open(Buffers& buffers)
    {
        std::unique_ptr<WaveOutStream> stream;
        EXPECT_EQ(device_->Open(WaveFormat::Pcm(2, Rate, 16), buffers.Callback(), stream), WaveOk);
        return stream;
    }

    test::ScopedEnvironment environment_;
    std::unique_ptr<test::PrivateSoundServer> server_;
    std::unique_ptr<PulseWaveOutDevice> device_;
};

TEST_F(PulseWaveOutTest, BuffersAreDoneOnceEachInWriteOrderAndThePositionFollowsThem)
{
    Buffers buffers(12, 50);
    auto stream = Open(buffers);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->Write(nullptr), WaveBadParam);
    stream->SetVolume(0x12345678u);
    EXPECT_EQ(stream->GetVolume(), 0x12345678u);
    stream->SetVolume(0xFFFFFFFFu);
    for (int b = 0; b < buffers.Count(); ++b)
        ASSERT_EQ(stream->Write(buffers[b]), WaveOk);
    ASSERT_TRUE(buffers.WaitDone(buffers.Count()));
    EXPECT_EQ(buffers.Done(), Sequence(buffers.Count()));

    // Heard by the server's clock: never ahead of what was written, and all
    // of it but what the sink holds once the server has had the time.
    const int64_t total = buffers.FramesEach() * buffers.Count();
    int64_t last = 0;
    EXPECT_TRUE(Eventually([&] {
        const int64_t position = stream->Position();
        EXPECT_GE(position, last);
        EXPECT_LE(position, total);
        last = position;
        return position + stream->DrainSlackFrames() >= total;
    }));
    EXPECT_FALSE(stream->Lost());
}

TEST_F(PulseWaveOutTest, PauseHoldsThePositionAndRestartGoesOnWithTheSameAudio)
{
    Buffers buffers(20, 100); // 2 s
    auto stream = Open(buffers);
    ASSERT_NE(stream, nullptr);
    for (int b = 0; b < buffers.Count(); ++b)
        ASSERT_EQ(stream->Write(buffers[b]), WaveOk);
    ASSERT_TRUE(Eventually([&] { return stream->Position() > Rate / 2; }));

    ASSERT_EQ(stream->Pause(), WaveOk);
    const int64_t paused = stream->Position();
    const size_t doneWhilePaused = buffers.Done().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(stream->Position(), paused);
    EXPECT_EQ(buffers.Done().size(), doneWhilePaused); // the server asks for nothing while corked

    ASSERT_EQ(stream->Restart(), WaveOk);
    const auto resumed = std::chrono::steady_clock::now();
    ASSERT_TRUE(Eventually([&] { return stream->Position() > paused; }));
    ASSERT_TRUE(buffers.WaitDone(buffers.Count()));
    EXPECT_EQ(buffers.Done(), Sequence(buffers.Count()));
    // What was in the server at the pause is played after it, not dropped:
    // the position reaches the end (but for what the sink holds) only when
    // the time of the audio after the pause has passed.
    const int64_t total = buffers.FramesEach() * buffers.Count();
    ASSERT_TRUE(Eventually([&] { return stream->Position() + stream->DrainSlackFrames() >= total; }));
    const auto playedMs
        = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - resumed).count();
    const int64_t leftMs = (total - paused) * 1000 / Rate;
    const int64_t slackMs = stream->DrainSlackFrames() * 1000 / Rate;
    EXPECT_GE(playedMs + slackMs + 50, leftMs) << "slack " << slackMs << " ms"; // 50: the clock's steps
}

TEST_F(PulseWaveOutTest, ResetReportsEveryQueuedBufferAndStartsTheCountAgain)
{
    Buffers buffers(10, 100);
    auto stream = Open(buffers);
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(stream->Pause(), WaveOk);
    for (int b = 0; b < 6; ++b)
        ASSERT_EQ(stream->Write(buffers[b]), WaveOk);
    EXPECT_TRUE(buffers.Done().empty()); // held: nothing handed to the server

    ASSERT_EQ(stream->Reset(), WaveOk);
    EXPECT_EQ(buffers.Done(), Sequence(6)); // all reported before Reset returns
    EXPECT_EQ(stream->Position(), 0);
    stream->Discard();

    // Still paused after the reset: the next buffers wait for Restart.
    ASSERT_EQ(stream->Write(buffers[6]), WaveOk);
    ASSERT_EQ(stream->Write(buffers[7]), WaveOk);
    EXPECT_EQ(buffers.Done().size(), 6u);
    ASSERT_EQ(stream->Restart(), WaveOk);
    ASSERT_TRUE(buffers.WaitDone(8));
    EXPECT_EQ(buffers.Done(), Sequence(8));
    const int64_t written = 2 * buffers.FramesEach();
    ASSERT_TRUE(Eventually([&] { return stream->Position() + stream->DrainSlackFrames() >= written; }));
    EXPECT_LE(stream->Position(), written);

    // A reset while playing: what the server holds is flushed by Discard,
    // and the count starts from 0 with what comes next.
    ASSERT_EQ(stream->Write(buffers[8]), WaveOk);
    ASSERT_EQ(stream->Pause(), WaveOk);
    ASSERT_EQ(stream->Reset(), WaveOk);
    stream->Discard();
    EXPECT_EQ(stream->Position(), 0);
    ASSERT_EQ(stream->Write(buffers[9]), WaveOk);
    ASSERT_EQ(stream->Restart(), WaveOk);
    ASSERT_TRUE(buffers.WaitDone(10));
    ASSERT_TRUE(Eventually([&] { return stream->Position() > 0; }));
    EXPECT_LE(stream->Position(), buffers.FramesEach());
}

TEST_F(PulseWaveOutTest, TheNextStreamOfTheFormatTakesTheServerStreamOverAndAnotherFormatGetsItsOwn)
{
    Buffers first(4, 50);
    auto stream = Open(first);
    ASSERT_NE(stream, nullptr);
    for (int b = 0; b < first.Count(); ++b)
        ASSERT_EQ(stream->Write(first[b]), WaveOk);
    ASSERT_TRUE(first.WaitDone(first.Count()));
    stream.reset(); // the end of an item: the server plays on what it holds
    EXPECT_EQ(device_->StreamsAlive(), 1);

    Buffers second(2, 50);
    stream = Open(second);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(device_->StreamsMade(), 1);
    ASSERT_EQ(stream->Write(second[0]), WaveOk);
    ASSERT_TRUE(second.WaitDone(1));
    stream.reset();

    std::unique_ptr<WaveOutStream> mono;
    ASSERT_EQ(device_->Open(WaveFormat::Pcm(1, 22050, 16), second.Callback(), mono), WaveOk);
    EXPECT_EQ(device_->StreamsMade(), 2);
    EXPECT_EQ(device_->StreamsAlive(), 1); // the kept stereo one was closed
    mono.reset();
    device_->CloseKeptStream();
    EXPECT_EQ(device_->StreamsAlive(), 0);
    EXPECT_EQ(device_->Connections(), 1);
}

TEST_F(PulseWaveOutTest, AKilledServerReportsEveryBufferDoneAndNothingWaits)
{
    Buffers buffers(30, 100); // 3 s, most of it still queued at the kill
    auto stream = Open(buffers);
    ASSERT_NE(stream, nullptr);
    for (int b = 0; b < buffers.Count(); ++b)
        ASSERT_EQ(stream->Write(buffers[b]), WaveOk);
    ASSERT_TRUE(Eventually([&] { return stream->Position() > 0; }));

    server_->Kill(SIGKILL);
    ASSERT_TRUE(Eventually([&] { return stream->Lost(); }));
    ASSERT_TRUE(buffers.WaitDone(buffers.Count()));
    EXPECT_EQ(buffers.Done(), Sequence(buffers.Count()));
    EXPECT_EQ(stream->Write(buffers[0]), WaveError);
    EXPECT_EQ(stream->Restart(), WaveError);
    EXPECT_EQ(stream->Reset(), WaveOk);
    const int64_t position = stream->Position();
    EXPECT_EQ(stream->Position(), position);
    stream.reset();

    // No server any more: nothing to count or open, at once.
    EXPECT_EQ(device_->DeviceCount(), 0);
    Buffers next(1, 50);
    std::unique_ptr<WaveOutStream> none;
    EXPECT_NE(device_->Open(WaveFormat::Pcm(2, Rate, 16), next.Callback(), none), WaveOk);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(device_->StreamsAlive(), 0);
}

// A server that stops answering (SIGSTOP) while a stream opens: the open
// waits for it (here with no limit in sight) until the program ends the
// device's waits, and then fails at once.
TEST_F(PulseWaveOutTest, AnOpenWaitingForAStoppedServerFailsOnceTheWaitsAreEnded)
{
    PulseWaveOutTiming patient;
    patient.serverWaitMs = 600000;
    auto device = PulseWaveOutDevice::Create(patient);
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->DeviceCount(), 1);
    server_->Hold(true);

    Buffers buffers(1, 50);
    std::unique_ptr<WaveOutStream> stream;
    int32_t result = WaveOk;
    std::thread opener([&] { result = device->Open(WaveFormat::Pcm(2, Rate, 16), buffers.Callback(), stream); });
    device->EndWaits();
    opener.join();
    EXPECT_NE(result, WaveOk);
    EXPECT_EQ(stream, nullptr);
    // A later open does not wait either.
    EXPECT_NE(device->Open(WaveFormat::Pcm(1, Rate, 16), buffers.Callback(), stream), WaveOk);
    device.reset();
    server_->Hold(false);
}

} // namespace
} // namespace tolvo
