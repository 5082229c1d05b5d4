// The Player's commands and the decode thread, on the simulated sound device
// whose clock the tests advance.

#include "engine/Player.h"

#include "../support/HeldDeviceCalls.h"
#include "EngineFixtures.h"
#include "audio/WaveOutput.h"
#include "platform/File.h"
#include "platform/sim/WaveOutSim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tolvo {
namespace {

using test::TempFolder;

// A seek lands on a frame boundary: within one 1152-sample frame at 44.1 kHz.
constexpr int32_t OneFrameMs = 27;

using StateChange = PlayerStateMessage;

class PlayerTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder_ = new TempFolder("player");
        tone_ = test::MakeMp3(*folder_, "tone", 2.0, 44100, 2, "-b 128 --tt Tone --ta Maker --add-id3v2");
        short_ = test::MakeMp3(*folder_, "short", 0.15, 44100, 2, "-b 128");
        mono_ = test::MakeMp3(*folder_, "mono", 1.0, 22050, 1, "-b 32 -m m");
    }
    static void TearDownTestSuite()
    {
        delete folder_;
        folder_ = nullptr;
    }

    void SetUp() override
    {
        ASSERT_FALSE(tone_.empty()) << "sox and lame are needed to make the test files";
        player_ = Player::Create(device_);
        ASSERT_NE(player_, nullptr);
        player_->SetWindow(window_.Handle());
        player_->SetDrainStallLimit(600000); // the tests drive the clock; never give up on them
        device_.SetCapture(true);
    }
    void TearDown() override { player_.reset(); }

    static std::u16string Path(const test::fs::path& host) { return test::DevicePath(host); }

    void Record(const Message& message)
    {
        if (message.message == WM_PLAYER_STATE)
            states_.push_back(PayloadOf<PlayerStateMessage>(message));
        if (message.message == WM_PLAYER_LEVELS) {
            const PlayerLevelsMessage levels = PayloadOf<PlayerLevelsMessage>(message);
            levels_.push_back({ levels.left, levels.right, states_.size() });
        }
    }
    // Takes the posted messages and keeps the state changes.
    void Collect()
    {
        for (const Message& message : window_.Drain())
            Record(message);
    }
    // Gives the other threads a moment: waits up to 1 ms for a message.
    void Pump()
    {
        if (auto message = window_.Wait(1))
            Record(*message);
    }
    bool Seen(PlayerState state)
    {
        Collect();
        for (const StateChange& change : states_)
            if (change.state == state)
                return true;
        return false;
    }
    int Count(PlayerState state)
    {
        Collect();
        int count = 0;
        for (const StateChange& change : states_)
            count += change.state == state;
        return count;
    }

    // Advances the device clock in steps of `stepMs` until `done` holds.
    // Fails (rather than hangs) when it never does.
    template <typename Condition> bool RunUntil(Condition done, int64_t stepMs = 20)
    {
        for (int i = 0; i < 200000; ++i) {
            if (done())
                return true;
            device_.AdvanceMs(stepMs);
            Pump();
        }
        ADD_FAILURE() << "the player never reached the expected condition";
        return false;
    }
    // Waits (without advancing the clock) until `done` holds.
    template <typename Condition> bool WaitUntil(Condition done)
    {
        for (int i = 0; i < 20000; ++i) {
            if (done())
                return true;
            Pump();
        }
        ADD_FAILURE() << "the player never reached the expected condition";
        return false;
    }
    bool PlayToEnd()
    {
        return RunUntil([&] { return Seen(PlayerState::Stopped); });
    }
    int64_t CapturedFrames(int frameBytes = 4) { return int64_t(device_.TakeCaptured().size()) / frameBytes; }
    // Plays the open (stereo) item from the start to its end: every frame
    // reaches the device, within two frames (the decoder delivers whole ones).
    void ExpectPlaysWhole()
    {
        const int64_t total = player_->GetDurationFrames();
        device_.TakeCaptured();
        states_.clear();
        ASSERT_EQ(player_->Play(), 1);
        ASSERT_TRUE(PlayToEnd());
        EXPECT_NEAR(CapturedFrames(), total, 2 * 1152);
    }

    static TempFolder* folder_;
    static test::fs::path tone_, short_, mono_;

    SimWaveOutDevice device_;
    test::TestWindow window_;
    std::unique_ptr<Player> player_;
    std::vector<StateChange> states_;
    struct Levels {
        int32_t left, right;
        size_t statesBefore; // state changes recorded before these levels
    };
    std::vector<Levels> levels_;
};

TempFolder* PlayerTest::folder_ = nullptr;
test::fs::path PlayerTest::tone_;
test::fs::path PlayerTest::short_;
test::fs::path PlayerTest::mono_;

TEST_F(PlayerTest, EmptyPlayerRefusesPlaybackCommands)
{
    EXPECT_EQ(player_->GetKind(), SourceKind::None);
    EXPECT_EQ(player_->Play(), 0);
    EXPECT_EQ(player_->SeekTo(0), 0);
    EXPECT_EQ(player_->SeekForward(1000), 0);
    EXPECT_EQ(player_->GetDuration(), 0);
    EXPECT_EQ(player_->GetPosition(), 0);
    player_->Pause();
    FormatSummary format;
    format.channels = 7;
    player_->GetFormatInfo(format);
    EXPECT_EQ(format.channels, 7); // unchanged
    EXPECT_EQ(player_->OpenUrl(u"ftp://localhost/stream"), 0);
    EXPECT_EQ(player_->GetKind(), SourceKind::None);
    Collect();
    EXPECT_TRUE(states_.empty());
}

TEST_F(PlayerTest, OpenRefusesFilesNoFormatTakes)
{
    std::vector<uint8_t> random(5000);
    uint32_t seed = 12345;
    for (uint8_t& byte : random)
        byte = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 24);
    std::vector<uint8_t> truncated = test::ReadBytes(tone_);
    truncated.resize(300);
    const test::fs::path cases[] = {
        *folder_ / "missing.mp3", test::WriteBytes(*folder_, "empty.mp3", {}),
        test::WriteBytes(*folder_, "random.mp3", random),
        test::WriteBytes(*folder_, "text.mp3", std::vector<uint8_t>(4000, 'a')),
        folder_->Path(), // a folder
    };
    for (const auto& file : cases) {
        EXPECT_EQ(player_->Open(Path(file).c_str()), 0) << file;
        EXPECT_EQ(player_->GetKind(), SourceKind::None) << file;
        EXPECT_EQ(player_->IsPlayable(Path(file).c_str()), 0) << file;
    }
    // An ID3 start without frames behind it: the probe agrees with Open.
    const auto cut = Path(test::WriteBytes(*folder_, "truncated.mp3", truncated));
    EXPECT_EQ(player_->IsPlayable(cut.c_str()), 0);
    EXPECT_EQ(player_->Open(cut.c_str()), 0);
    EXPECT_EQ(player_->Open(nullptr), 0);
    EXPECT_EQ(player_->Open(u""), 0);
}

// The first frame is looked for up to 1 MiB past the leading ID3v2 tags, by
// the probe and by the open alike: padding of 0.5 MiB after the tag plays,
// 1.5 MiB is refused by both.
TEST_F(PlayerTest, ProbeAndOpenShareTheFirstFrameBound)
{
    const std::vector<uint8_t> audio = test::ReadBytes(short_);
    for (const size_t padding : { size_t(512) << 10, size_t(1536) << 10 }) {
        std::vector<uint8_t> bytes = { 'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0 }; // an empty tag
        bytes.resize(bytes.size() + padding, 0);
        bytes.insert(bytes.end(), audio.begin(), audio.end());
        const auto file = Path(test::WriteBytes(*folder_, "padded.mp3", bytes));
        const int expected = padding < (size_t(1) << 20) ? 1 : 0;
        EXPECT_EQ(player_->IsPlayable(file.c_str()), expected) << padding;
        EXPECT_EQ(player_->Open(file.c_str()), expected) << padding;
        player_->Close();
    }
}

// A stream item cannot be sought: SeekTo refuses it whatever its format says.
TEST(PlayerStreams, SeekToOnAStreamItemIsRefused)
{
    class AnyStream final : public SourceDecoder {
    public:
        bool Open(const char16_t*, const OpenOptions&, OpenedItem& item) override
        {
            item.format.channels = 2;
            item.format.sampleRate = 44100;
            item.totalFrames = 44100 * 60;
            return true;
        }
        bool Seek(int64_t, int64_t& frameReached) override
        {
            frameReached = 0;
            return true;
        }
        Produced Produce(PcmSpace, int32_t& written, PlaybackFailure&) override
        {
            written = 0;
            return Produced::Ended;
        }
        void Rewind() override {}
        void Close() override {}
    };
    SimWaveOutDevice device;
    auto player = Player::CreateWithDecoder(device, SourceKind::Stream, std::make_unique<AnyStream>());
    ASSERT_NE(player, nullptr);
    ASSERT_EQ(player->Open(u"\\radio"), 1);
    EXPECT_EQ(player->GetKind(), SourceKind::Stream);
    EXPECT_EQ(player->SeekTo(1000), 0);
    EXPECT_EQ(player->SeekForward(1000), 0);
    EXPECT_EQ(player->SeekBackward(1000), 0);
}

// A read error in the middle of the file ends playback with an error whose
// cause the player tells: the file, not the device.
TEST_F(PlayerTest, ReadErrorIsNamedAsTheCause)
{
    // Ten seconds, so the fault lies beyond what the open reads.
    const auto copy = test::MakeMp3(*folder_, "unreadable", 10.0, 44100, 2, "-b 128");
    ASSERT_FALSE(copy.empty());
    InjectReadFault(copy.string(), 120000);
    ASSERT_EQ(player_->Open(Path(copy).c_str()), 1);
    ASSERT_EQ(player_->Play(), 1);
    ASSERT_TRUE(PlayToEnd());
    InjectReadFault("", 0);
    EXPECT_TRUE(states_.back().failed);
    EXPECT_EQ(player_->LastFailure(), PlaybackFailure::Read);
}

TEST_F(PlayerTest, OpenFillsFormatAndDuration)
{
    ASSERT_EQ(player_->Open(Path(tone_).c_str()), 1);
    EXPECT_EQ(player_->GetKind(), SourceKind::Mp3);
    EXPECT_EQ(player_->IsPlayable(Path(tone_).c_str()), 1);
    FormatSummary format;
    player_->GetFormatInfo(format);
    EXPECT_EQ(format.version, 1);
    EXPECT_EQ(format.layer, 3);
    EXPECT_EQ(format.channels, 2);
    EXPECT_EQ(format.sampleRate, 44100);
    EXPECT_EQ(format.bitrate, 128);
    EXPECT_NEAR(format.durationMs, 2000, 60);
    EXPECT_EQ(format.durationMs, player_->GetDuration());
    EXPECT_EQ(player_->GetState(), PlayerState::Stopped);

    player_->Close();
    EXPECT_EQ(player_->GetKind(), SourceKind::None);
    EXPECT_EQ(player_->GetDuration(), 0);
}

TEST_F(PlayerTest, TrackInfoComesFromTheTags)
{
    TrackInfo info {};
    EXPECT_EQ(player_->ReadFileTags(Path(tone_).c_str(), info), 1);
    EXPECT_EQ(std::u16string(info.title), u"Tone");
    EXPECT_EQ(player_->GetPath(), u"");
    ASSERT_EQ(player_->Open(Path(tone_).c_str()), 1);
    EXPECT_EQ(player_->GetPath(), Path(tone_));
    TrackInfo open {};
    EXPECT_EQ(player_->GetTrackInfo(open), 1);
    EXPECT_EQ(std::u16string(open.artist), u"Maker");
    player_->Close();
    EXPECT_EQ(player_->GetPath(), u"");
    TrackInfo untagged {};
    EXPECT_EQ(player_->ReadFileTags(Path(short_).c_str(), untagged), 0);
}

// The whole item reaches the device, the states come in order, and the item
// can be played again from its start.
TEST_F(PlayerTest, PlaysToTheEndAndAgain)
{
    ASSERT_EQ(player_->Open(Path(tone_).c_str()), 1);
    const int64_t total = player_->GetDurationFrames();
    ASSERT_EQ(player_->Play(), 1);
    EXPECT_EQ(player_->Play(), 0); // already starting or playing
    ASSERT_TRUE(PlayToEnd());
    ASSERT_EQ(states_.size(), 3u);
    EXPECT_EQ(states_[0].state, PlayerState::Starting);
    EXPECT_EQ(states_[1].state, PlayerState::Playing);
    EXPECT_EQ(states_[2].state, PlayerState::Stopped);
    EXPECT_FALSE(states_[2].failed);
    // The decoder delivers whole frames: within two frames of the measured length.
    EXPECT_NEAR(CapturedFrames(), total, 2 * 1152);
    EXPECT_EQ(player_->GetPosition(), 0);
    EXPECT_EQ(player_->GetKind(), SourceKind::Mp3);
    EXPECT_FALSE(device_.IsOpen()); // direct mode closes the device after the item

    states_.clear();
    ASSERT_EQ(player_->Play(), 1);
    ASSERT_TRUE(PlayToEnd());
    EXPECT_NEAR(CapturedFrames(), total, 2 * 1152);
    EXPECT_EQ(Count(PlayerState::Starting), 1);
}

TEST_F(PlayerTest, MonoLowRateItemPlaysAtItsOwnFormat)
{
    ASSERT_EQ(player_->Open(Path(mono_).c_str()), 1);
    const int64_t total = player_->GetDurationFrames();
    ASSERT_EQ(player_->Play(), 1);
    ASSERT_TRUE(RunUntil([&] { return device_.IsOpen() || Seen(PlayerState::Stopped); }));
    EXPECT_EQ(device_.OpenFormat().channels, 1);
    EXPECT_EQ(device_.OpenFormat().samplesPerSec, 22050u);
    ASSERT_TRUE(PlayToEnd());
    EXPECT_NEAR(CapturedFrames(2), total, 2 * 576);
}

// Shorter than the prebuffer (250 ms of a 500 ms ring): the drain starts the
// output and every frame is heard.
TEST_F(PlayerTest, ItemShorterThanThePrebufferIsHeardWhole)
{
    ASSERT_EQ(player_->Open(Path(short_).c_str()), 1);
    const int64_t total = player_->GetDurationFrames();
    ASSERT_LT(total, 44100 / 4);
    ASSERT_EQ(player_->Play(), 1);
    ASSERT_TRUE(PlayToEnd());
    EXPECT_FALSE(states_.back().failed);
    EXPECT_NEAR(CapturedFrames(), total, 2 * 1152);
}

TEST_F(PlayerTest, StopDuringTheDrainReturnsAndDiscardsTheRest)
{
    ASSERT_EQ(player_->Open(Path(short_).c_str()), 1);
    ASSERT_EQ(player_->Play(), 1);
    // Without clock steps nothing plays: the thread decodes everything, then
    // drains, which starts the paused output.
    ASSERT_TRUE(WaitUntil([&] { return device_.IsOpen() && !device_.IsPaused(); }));
    player_->Stop();
    EXPECT_TRUE(Seen(PlayerState::Stopped));
    EXPECT_FALSE(states_.back().failed);
    EXPECT_EQ(CapturedFrames(), 0);
    EXPECT_EQ(player_->GetState(), PlayerState::Stopped);
}

TEST_F(PlayerTest, StopWhileWaitingForAFreeBufferReturns)
{
    ASSERT_EQ(player_->Open(Path(tone_).c_str()), 1);
    ASSERT_EQ(player_->Play(), 1);
    // Without clock steps the ring fills and the thread blocks for a buffer.
    ASSERT_TRUE(WaitUntil([&] {
        BufferStatus status;
        player_->GetBufferStatus(status);
        return status.outputCapacity > 0 && status.outputQueued == status.outputCapacity;
    }));
    player_->Stop();
    EXPECT_TRUE(Seen(PlayerState::Stopped));
    EXPECT_EQ(player_->GetPosition(), 0);
    // The item is rewound: it plays whole again.
    ExpectPlaysWhole();
}

// Stop right after Play meets the decode thread anywhere in its start step,
// also while it wants the command lock that Stop holds: it must never hang.
TEST_F(PlayerTest, StopRightAfterPlayNeverDeadlocks)
{
    ASSERT_EQ(player_->Open(Path(tone_).c_str()), 1);
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(player_->Play(), 1) << i;
        player_->Stop();
        EXPECT_EQ(player_->GetState(), PlayerState::Stopped);
        EXPECT_EQ(player_->GetPosition(), 0);
    }
    // Every start that was reported was also ended.
    EXPECT_EQ(Count(PlayerState::Starting), Count(PlayerState::Stopped));
    ExpectPlaysWhole();
}

// The sound device opens slowly (a sound server slow to answer): the
// queries and commands answer meanwhile, and what they did holds once the
// device is there.
TEST_F(PlayerTest, CommandsAndQueriesAnswerWhileTheDeviceOpens)
{
    test::HeldDeviceCalls held(device_, test::HeldCall::Open);
    ASSERT_EQ(player_->Open(Path(tone_).c_str()), 1);
    const int64_t total = player_->GetDurationFrames();
    ASSERT_EQ(player_->Play(), 1);
    ASSERT_TRUE(WaitUntil([&] { return device_.OpensUnderWay() == 1; }));
    EXPECT_EQ(player_->GetPosition(), 0);
    EXPECT_EQ(player_->GetState(), PlayerState::Starting);
    EXPECT_EQ(player_->Play(), 0); // already starting
    player_->Pause(); // nothing to pause yet
    player_->SetVolume(128);
    EXPECT_EQ(player_->GetVolume(), 128);
    EXPECT_EQ(player_->SeekTo(1000), 1);
    EXPECT_NEAR(player_->GetPosition(), 1000, OneFrameMs);
    EXPECT_TRUE(held.Holding()) << "a call waited for the device to open";

    held.Release();
    ASSERT_TRUE(PlayToEnd());
    EXPECT_FALSE(states_.back().failed);
    EXPECT_EQ(device_.Volume(), WaveOutput::VolumeWordFor(128));
    // Playback started where the seek made while it opened went.
    EXPECT_NEAR(CapturedFrames(), total - 44100, 2 * 1152);
    EXPECT_EQ(device_.OpenCalls(), 1);
}

// Stop returns at once while the device opens; the device that opens after
// it is closed, and the item plays again from its start.
TEST_F(PlayerTest, StopWhileTheDeviceOpensReturnsAndTheLateDeviceIsClosed)
{
    test::HeldDeviceCalls held(device_, test::HeldCall::Open);
    ASSERT_EQ(player_->Open(Path(tone_).c_str()), 1);
    ASSERT_EQ(player_->Play(), 1);
    ASSERT_TRUE(WaitUntil([&] { return device_.OpensUnderWay() == 1; }));
    player_->Stop();
    EXPECT_TRUE(held.Holding()) << "Stop waited for the device to open";
    EXPECT_EQ(player_->GetState(), PlayerState::Stopped);
    ASSERT_TRUE(Seen(PlayerState::Stopped));
    EXPECT_FALSE(states_.back().failed); // a stop is no failure

    held.Release();
    // The open returns (the count drops as it does), then the device is closed.
    ASSERT_TRUE(WaitUntil([&] { return device_.OpensUnderWay() == 0 && !device_.IsOpen(); }));
    EXPECT_EQ(device_.OpenCalls(), 1);
    ExpectPlaysWhole();
    EXPECT_EQ(device_.OpenCalls(), 2);
}

// The program ends while the device opens (a sound server that does not
// answer): once the device's waits are ended, the player goes without
// waiting for the open.
TEST_F(PlayerTest, APlayerEndsAtOnceOnceTheDeviceWaitsAreEnded)
{
    test::HeldDeviceCalls held(device_, test::HeldCall::Open);
    ASSERT_EQ(player_->Open(Path(tone_).c_str()), 1);
    ASSERT_EQ(player_->Play(), 1);
    ASSERT_TRUE(WaitUntil([&] { return device_.OpensUnderWay() == 1; }));
    device_.EndWaits();
    player_.reset();
    EXPECT_FALSE(held.TimedOut()) << "the player waited for the held open";
    EXPECT_EQ(device_.OpensUnderWay(), 0);
    EXPECT_FALSE(device_.IsOpen());
}

// A new item while the device opens for the last one: its start waits for
// that open to be over (the device is never opened twice at once) and then
// plays the new item whole, in its own format.
TEST_F(PlayerTest, ANewItemWhileTheDeviceOpensPlaysOnceThatOpenIsOver)
{
    test::HeldDeviceCalls held(device_, test::HeldCall::Open);
    ASSERT_EQ(player_->Open(Path(tone_).c_str()), 1);
    ASSERT_EQ(player_->Play(), 1);
    ASSERT_TRUE(WaitUntil([&] { return device_.OpensUnderWay() == 1; }));
    ASSERT_EQ(player_->Open(Path(mono_).c_str()), 1); // stops the start under way
    const int64_t total = player_->GetDurationFrames();
    ASSERT_EQ(player_->Play(), 1);
    EXPECT_EQ(player_->GetPosition(), 0);
    EXPECT_TRUE(held.Holding()) << "a call waited for the device to open";
    EXPECT_EQ(device_.OpenCalls(), 1);
    Collect();
    states_.clear(); // the first item's Stopped

    held.Release();
    ASSERT_TRUE(PlayToEnd());
    EXPECT_FALSE(states_.back().failed);
    EXPECT_EQ(device_.OpenCalls(), 2);
    EXPECT_EQ(device_.OpenFormat().channels, 1);
    EXPECT_EQ(device_.OpenFormat().samplesPerSec, 22050u);
    EXPECT_NEAR(CapturedFrames(2), total, 2 * 576);
}

// The prebuffer is queued and the decode thread starts the output, which
// waits for the sound server: the position and the volume answer meanwhile.
TEST_F(PlayerTest, PositionAndVolumeAnswerWhileTheOutputStartsAgain)
{
    test::HeldDeviceCalls held(device_, test::HeldCall::Restart);
    ASSERT_EQ(player_->Open(Path(tone_).c_str()), 1);
    ASSERT_EQ(player_->Play(), 1);
    ASSERT_TRUE(WaitUntil([&] { return held.UnderWay() == 1; }));
    EXPECT_EQ(player_->GetPosition(), 0);
    player_->SetVolume(200);
    EXPECT_EQ(player_->GetVolume(), 200);
    EXPECT_TRUE(held.Holding()) << "a query waited for the output to start";
    held.Release();
    ASSERT_TRUE(RunUntil([&] { return player_->GetPosition() >= 500; }));
    EXPECT_EQ(device_.Volume(), WaveOutput::VolumeWordFor(200));
}

TEST_F(PlayerTest, SeekDuringTheDrainRestartsWithoutSecondStarting)
{
    ASSERT_EQ(player_->Open(Path(short_).c_str()), 1);
    const int64_t total = player_->GetDurationFrames();
    ASSERT_EQ(player_->Play(), 1);
    ASSERT_TRUE(WaitUntil([&] { return device_.IsOpen() && !device_.IsPaused(); }));
    ASSERT_EQ(player_->SeekTo(50), 1);
    EXPECT_NEAR(player_->GetPosition(), 50, OneFrameMs);
    ASSERT_TRUE(PlayToEnd());
    EXPECT_EQ(Count(PlayerState::Starting), 1);
    EXPECT_EQ(Count(PlayerState::Stopped), 1);
    // Only the part after 50 ms was heard.
    EXPECT_NEAR(CapturedFrames(), total - 44100 * 50 / 1000, 2 * 1152);
}

TEST_F(PlayerTest, PauseAndResume)
{
    ASSERT_EQ(player_->Open(Path(tone_).c_str()), 1);
    ASSERT_EQ(player_->Play(), 1);
    ASSERT_TRUE(RunUntil([&] { return player_->GetPosition() >= 300; }));
    player_->Pause();
    EXPECT_EQ(player_->GetState(), PlayerState::Paused);
    EXPECT_TRUE(device_.IsPaused());
    const int32_t pausedAt = player_->GetPosition();
    device_.AdvanceMs(500);
    EXPECT_EQ(player_->GetPosition(), pausedAt); // the clock does not move a paused device

    EXPECT_EQ(player_->Play(), 1); // Play resumes a paused item
    EXPECT_EQ(player_->GetState(), PlayerState::Playing);
    ASSERT_TRUE(RunUntil([&] { return player_->GetPosition() > pausedAt + 100; }));
    player_->Pause();
    player_->Pause(); // toggles back
    EXPECT_EQ(player_->GetState(), PlayerState::Playing);
    ASSERT_TRUE(PlayToEnd());
    EXPECT_EQ(Count(PlayerState::Paused), 2);
    EXPECT_FALSE(states_.back().failed);
}

TEST_F(PlayerTest, SeekRangeAndPosition)
{
    ASSERT_EQ(player_->Open(Path(tone_).c_str()), 1);
    const int32_t duration = player_->GetDuration();
    EXPECT_EQ(player_->SeekTo(duration), 0);
    EXPECT_EQ(player_->SeekTo(duration + 1000), 0);
    EXPECT_EQ(player_->SeekTo(-5), 1);
    EXPECT_EQ(player_->GetPosition(), 0);
    EXPECT_EQ(player_->SeekTo(1000), 1);
    EXPECT_NEAR(player_->GetPosition(), 1000, OneFrameMs);
    EXPECT_EQ(player_->SeekForward(500), 1);
    EXPECT_NEAR(player_->GetPosition(), 1500, 2 * OneFrameMs);
    EXPECT_EQ(player_->SeekBackward(5000), 1); // clamped to the start
    EXPECT_EQ(player_->GetPosition(), 0);

    // Playing from a seek position: the remaining part is heard.
    const int64_t total = player_->GetDurationFrames();
    ASSERT_EQ(player_->SeekTo(1000), 1);
    ASSERT_EQ(player_->Play(), 1);
    ASSERT_TRUE(RunUntil([&] { return player_->GetPosition() >= 1200 || Seen(PlayerState::Stopped); }));
    EXPECT_GE(player_->GetPosition(), 1200);
    ASSERT_TRUE(PlayToEnd());
    EXPECT_NEAR(CapturedFrames(), total - 44100, 2 * 1152);
}

TEST_F(PlayerTest, SeekWhilePlayingMovesThePosition)
{
    ASSERT_EQ(player_->Open(Path(tone_).c_str()), 1);
    ASSERT_EQ(player_->Play(), 1);
    ASSERT_TRUE(RunUntil([&] { return player_->GetPosition() >= 200; }));
    ASSERT_EQ(player_->SeekTo(1500), 1);
    EXPECT_NEAR(player_->GetPosition(), 1500, OneFrameMs);
    ASSERT_TRUE(RunUntil([&] { return player_->GetPosition() >= 1600 || Seen(PlayerState::Stopped); }));
    ASSERT_TRUE(PlayToEnd());
    EXPECT_EQ(Count(PlayerState::Starting), 1);
    EXPECT_FALSE(states_.back().failed);
}

TEST_F(PlayerTest, OutputThatCannotOpenEndsWithError)
{
    ASSERT_EQ(player_->Open(Path(tone_).c_str()), 1);
    device_.SetDeviceCount(0);
    ASSERT_EQ(player_->Play(), 1);
    ASSERT_TRUE(WaitUntil([&] { return Seen(PlayerState::Stopped); }));
    EXPECT_EQ(states_.front().state, PlayerState::Starting);
    EXPECT_TRUE(states_.back().failed);
    EXPECT_EQ(player_->GetKind(), SourceKind::Mp3); // the item stays open
    device_.SetDeviceCount(1);
    states_.clear();
    ASSERT_EQ(player_->Play(), 1);
    ASSERT_TRUE(PlayToEnd());
    EXPECT_FALSE(states_.back().failed);
}

TEST_F(PlayerTest, LostDeviceEndsTheItemWithError)
{
    ASSERT_EQ(player_->Open(Path(tone_).c_str()), 1);
    ASSERT_EQ(player_->Play(), 1);
    ASSERT_TRUE(RunUntil([&] { return player_->GetPosition() >= 200; }));
    device_.LoseDevice();
    ASSERT_TRUE(WaitUntil([&] { return Seen(PlayerState::Stopped); }));
    EXPECT_TRUE(states_.back().failed);
}

TEST_F(PlayerTest, DrainGivesUpOnAStalledDevice)
{
    player_->SetDrainStallLimit(20);
    ASSERT_EQ(player_->Open(Path(short_).c_str()), 1);
    ASSERT_EQ(player_->Play(), 1);
    // The clock never moves: the drain sees no progress and ends the item.
    ASSERT_TRUE(WaitUntil([&] { return Seen(PlayerState::Stopped); }));
    EXPECT_FALSE(states_.back().failed);
}

TEST_F(PlayerTest, OutputConfigIsRefusedWhilePlayingAndOutOfRange)
{
    OutputConfig config;
    player_->GetOutputConfig(config);
    EXPECT_EQ(config.bufferLengthMs, 500);
    EXPECT_EQ(config.prebufferPercent, 50);
    EXPECT_EQ(config.playPriority, 2);

    OutputConfig bad = config;
    bad.prebufferPercent = 101;
    EXPECT_EQ(player_->SetOutputConfig(bad), 0);
    bad = config;
    bad.bufferLengthMs = 9;
    EXPECT_EQ(player_->SetOutputConfig(bad), 0);
    bad.bufferLengthMs = 10001;
    EXPECT_EQ(player_->SetOutputConfig(bad), 0);

    ASSERT_EQ(player_->Open(Path(tone_).c_str()), 1);
    ASSERT_EQ(player_->Play(), 1);
    OutputConfig changed = config;
    changed.bufferLengthMs = 200;
    EXPECT_EQ(player_->SetOutputConfig(changed), 0);
    OutputConfig stored;
    player_->GetOutputConfig(stored);
    EXPECT_EQ(stored.bufferLengthMs, 500);
    player_->Stop();
    EXPECT_EQ(player_->SetOutputConfig(changed), 1);
    player_->GetOutputConfig(stored);
    EXPECT_EQ(stored.bufferLengthMs, 200);
}

TEST_F(PlayerTest, SmallBufferAndFeederModePlayWhole)
{
    for (int feeder : { 0, 1 }) {
        SCOPED_TRACE(feeder);
        OutputConfig config;
        player_->GetOutputConfig(config);
        config.bufferLengthMs = 40;
        config.feederMode = feeder;
        ASSERT_EQ(player_->SetOutputConfig(config), 1);
        ASSERT_EQ(player_->Open(Path(tone_).c_str()), 1);
        const int64_t total = player_->GetDurationFrames();
        states_.clear();
        device_.TakeCaptured();
        ASSERT_EQ(player_->Play(), 1);
        // The feeder plays silence around the item, and inside it whenever
        // the decode thread has not queued audio in time (the clock does not
        // wait for it): the item is heard as its sounding frames. At every
        // clock step the position must not run ahead of what the device has
        // played.
        std::vector<uint8_t> heard;
        int64_t firstSound = -1;
        int64_t sounding = 0;
        int64_t scanned = 0;
        int64_t mostAhead = 0;
        ASSERT_TRUE(RunUntil([&] {
            const PlayerState state = player_->GetState();
            const int64_t position = player_->GetPositionFrames();
            const std::vector<uint8_t> step = device_.TakeCaptured();
            heard.insert(heard.end(), step.begin(), step.end());
            for (int64_t frame = scanned; frame < int64_t(heard.size()) / 4; ++frame, ++scanned) {
                if (std::any_of(&heard[frame * 4], &heard[frame * 4 + 4], [](uint8_t b) { return b != 0; })) {
                    if (firstSound < 0)
                        firstSound = frame;
                    ++sounding;
                }
            }
            if (state == PlayerState::Playing) {
                const int64_t played = firstSound < 0 ? 0 : int64_t(heard.size()) / 4 - firstSound;
                mostAhead = std::max(mostAhead, position - played);
            }
            return Seen(PlayerState::Stopped);
        }));
        EXPECT_FALSE(states_.back().failed);
        ASSERT_GE(firstSound, 0);
        // The decoder delivers whole frames, and the first one may start
        // with exact zeros: within two frames of the measured length.
        EXPECT_NEAR(sounding, total, 2 * 1152);
        EXPECT_LE(mostAhead, 2 * 1152);
    }
}

// With the level meter on, the levels of what the device played reach the
// window while the item plays (a 440 Hz tone at half scale: about 50 %), and
// 0, 0 comes last, just before Stopped.
TEST_F(PlayerTest, LevelsFollowThePlayedAudioAndEndAtZero)
{
    player_->SetLevelMeter(true);
    EXPECT_TRUE(player_->GetLevelMeter());
    ASSERT_EQ(player_->Open(Path(tone_).c_str()), 1);
    ASSERT_EQ(player_->Play(), 1);
    ASSERT_TRUE(PlayToEnd());
    ASSERT_FALSE(levels_.empty());
    const auto loudest = std::max_element(
        levels_.begin(), levels_.end(), [](const Levels& a, const Levels& b) { return a.left < b.left; });
    EXPECT_NEAR(loudest->left, 50, 3);
    EXPECT_NEAR(loudest->right, 50, 3);
    EXPECT_EQ(levels_.back().left, 0);
    EXPECT_EQ(levels_.back().right, 0);
    EXPECT_EQ(levels_.back().statesBefore, states_.size() - 1) << "the last levels come before Stopped";
}

// With the meter off the levels never change: each item posts them once,
// however many buffers it plays, so playing does not wake the window.
TEST_F(PlayerTest, UnchangedLevelsArePostedOncePerItem)
{
    ASSERT_EQ(player_->Open(Path(tone_).c_str()), 1);
    for (int item = 1; item <= 2; ++item) {
        states_.clear();
        ASSERT_EQ(player_->Play(), 1);
        ASSERT_TRUE(PlayToEnd());
        Collect();
        EXPECT_EQ(levels_.size(), static_cast<size_t>(item)) << "item " << item;
    }
    ASSERT_FALSE(levels_.empty());
    EXPECT_EQ(levels_.back().left, 0);
}

// In feeder mode the device stays open after an item; ReleaseDevice closes
// it, and stops an item that is playing first.
TEST_F(PlayerTest, ReleaseDeviceStopsAndClosesTheDevice)
{
    OutputConfig config;
    player_->GetOutputConfig(config);
    config.feederMode = 1;
    ASSERT_EQ(player_->SetOutputConfig(config), 1);
    ASSERT_EQ(player_->Open(Path(short_).c_str()), 1);
    ASSERT_EQ(player_->Play(), 1);
    ASSERT_TRUE(PlayToEnd());
    EXPECT_TRUE(device_.IsOpen());
    player_->ReleaseDevice();
    EXPECT_FALSE(device_.IsOpen());

    states_.clear();
    ASSERT_EQ(player_->Play(), 1);
    ASSERT_TRUE(RunUntil([&] { return Seen(PlayerState::Playing); }));
    player_->ReleaseDevice();
    EXPECT_EQ(player_->GetState(), PlayerState::Stopped);
    EXPECT_FALSE(device_.IsOpen());
    EXPECT_TRUE(Seen(PlayerState::Stopped));
}

TEST_F(PlayerTest, EqualizerPreampGain)
{
    struct Case {
        int32_t slider;
        int32_t gain;
    };
    for (const Case c : { Case { 31, 256 }, Case { 0, 2560 }, Case { 62, 25 } }) {
        EqualizerSettings settings;
        settings.values[0] = 1;
        settings.values[1] = c.slider;
        player_->SetEqualizer(settings);
        EXPECT_EQ(player_->PreampGain(), c.gain) << c.slider;
        EqualizerSettings back;
        player_->GetEqualizer(back);
        EXPECT_EQ(back.values[1], c.slider);
    }
}

TEST_F(PlayerTest, VolumeWithoutDeviceIsTheStoredOne)
{
    player_->SetVolume(204);
    EXPECT_EQ(player_->GetVolume(), 204);
    player_->SetVolume(999);
    EXPECT_EQ(player_->GetVolume(), 255);
}

TEST_F(PlayerTest, NotificationsReachOnlyTheWindowSet)
{
    SimWaveOutDevice otherDevice;
    auto other = Player::Create(otherDevice);
    ASSERT_NE(other, nullptr);
    test::TestWindow otherWindow;
    other->SetWindow(otherWindow.Handle());

    player_->SetWindow(NoWindow);
    ASSERT_EQ(player_->Open(Path(short_).c_str()), 1);
    ASSERT_EQ(player_->Play(), 1);
    ASSERT_TRUE(RunUntil(
        [&] { return device_.WriteCount() > 0 && !device_.IsOpen() && player_->GetState() == PlayerState::Stopped; }));
    player_->Stop(); // joins the finished thread
    EXPECT_TRUE(window_.Drain().empty());
    EXPECT_TRUE(otherWindow.Drain().empty());
    other.reset();
}

// Skip-silence on: leading silence is not written and the position moves
// past it; silence at the end (inside the last 10 s) ends the item.
TEST_F(PlayerTest, SkipSilenceCutsLeadingAndTrailingSilence)
{
    const auto padded = test::MakeMp3(*folder_, "padded", 1.0, 44100, 2, "-b 128", 0.6, 0.8);
    ASSERT_FALSE(padded.empty());
    OutputConfig config;
    player_->GetOutputConfig(config);
    config.skipSilence = 1;
    ASSERT_EQ(player_->SetOutputConfig(config), 1);
    ASSERT_EQ(player_->Open(Path(padded).c_str()), 1);
    const int64_t total = player_->GetDurationFrames();
    ASSERT_EQ(player_->Play(), 1);
    ASSERT_TRUE(RunUntil([&] { return device_.Position() > 0 || Seen(PlayerState::Stopped); }, 1));
    EXPECT_GE(player_->GetPosition(), 500); // the position starts past the silence
    ASSERT_TRUE(PlayToEnd());
    EXPECT_FALSE(states_.back().failed);
    const int64_t heard = CapturedFrames();
    // About the tone's second is heard: the silence on both sides is gone
    // (the trailing cut happens at a buffer, so up to one buffer stays).
    EXPECT_GE(heard, 44100 * 9 / 10);
    EXPECT_LE(heard, total - 44100 * 6 / 10 - 44100 * 8 / 10 + 16384 / 4 + 2 * 1152);
}

TEST_F(PlayerTest, SilenceIsKeptWithSkipSilenceOff)
{
    const auto padded = test::MakeMp3(*folder_, "padded_off", 0.5, 44100, 2, "-b 128", 0.3, 0.3);
    ASSERT_EQ(player_->Open(Path(padded).c_str()), 1);
    const int64_t total = player_->GetDurationFrames();
    ASSERT_EQ(player_->Play(), 1);
    ASSERT_TRUE(PlayToEnd());
    EXPECT_NEAR(CapturedFrames(), total, 2 * 1152);
}

// 13 hours at 48 kHz is more sample frames than 32 bits hold. The file is
// sparse: real frames at the start and at 12.5 h, zeros elsewhere, which is
// all a CBR length and seek look at.
TEST_F(PlayerTest, ThirteenHourItemKeepsDurationAndPosition)
{
    const auto island = test::MakeMp3(*folder_, "island", 2.0, 48000, 1, "-b 64 --resample 48 -t -m m");
    ASSERT_FALSE(island.empty());
    const std::vector<uint8_t> frames = test::ReadBytes(island);
    constexpr int64_t BytesPerSecond = 64000 / 8;
    constexpr int64_t Seconds = 13 * 3600;
    constexpr int64_t SeekSeconds = 45000; // 12.5 h
    const test::fs::path book = *folder_ / "audiobook.mp3";
    {
        std::FILE* file = std::fopen(book.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fwrite(frames.data(), 1, frames.size(), file), frames.size());
        ASSERT_EQ(fseeko(file, SeekSeconds * BytesPerSecond, SEEK_SET), 0);
        ASSERT_EQ(std::fwrite(frames.data(), 1, frames.size(), file), frames.size());
        ASSERT_EQ(fseeko(file, Seconds * BytesPerSecond - 1, SEEK_SET), 0);
        ASSERT_EQ(std::fputc(0, file), 0);
        std::fclose(file);
    }
    ASSERT_EQ(player_->Open(Path(book).c_str()), 1);
    EXPECT_EQ(player_->GetDurationFrames(), Seconds * 48000);
    EXPECT_GT(player_->GetDurationFrames(), int64_t(INT32_MAX));
    EXPECT_EQ(player_->GetDuration(), Seconds * 1000);

    ASSERT_EQ(player_->SeekTo(SeekSeconds * 1000), 1);
    EXPECT_NEAR(player_->GetPositionFrames(), SeekSeconds * 48000, 1152);
    EXPECT_NEAR(player_->GetPosition(), SeekSeconds * 1000, 25);
    ASSERT_EQ(player_->Play(), 1);
    ASSERT_TRUE(RunUntil([&] { return player_->GetPosition() >= SeekSeconds * 1000 + 1000; }));
    EXPECT_LT(player_->GetPosition(), SeekSeconds * 1000 + 3000);
    player_->Stop();
    EXPECT_EQ(Count(PlayerState::Stopped), 1);
}

// Commands in random order from this thread while the decode thread, the
// output's callbacks and a clock thread run. Under ThreadSanitizer this
// checks the locking; everywhere it checks nothing deadlocks and the player
// ends in a consistent state.
TEST_F(PlayerTest, CommandStormWhilePlaying)
{
    std::atomic<bool> done { false };
    std::mutex clockMutex; // held by the test while the clock must stand still
    std::thread clock([&] {
        while (!done.load()) {
            {
                std::lock_guard advancing(clockMutex);
                device_.AdvanceMs(5);
            }
            std::this_thread::yield();
        }
    });
    const std::u16string items[] = { Path(tone_), Path(short_), Path(mono_) };
    uint32_t seed = 20240601;
    auto next = [&] { return (seed = seed * 1664525 + 1013904223) >> 8; };
    ASSERT_EQ(player_->Open(items[0].c_str()), 1);
    for (int i = 0; i < 3000; ++i) {
        switch (next() % 9) {
        case 0:
        case 1:
            player_->Play();
            break;
        case 2:
            player_->Pause();
            break;
        case 3:
            player_->SeekTo(static_cast<int32_t>(next() % 2200));
            break;
        case 4:
            player_->Stop();
            break;
        case 5:
            player_->Open(items[next() % 3].c_str());
            break;
        case 6: {
            BufferStatus status;
            player_->GetBufferStatus(status);
            EXPECT_LE(status.outputQueued, status.outputCapacity);
            EXPECT_GE(player_->GetPosition(), 0);
            break;
        }
        case 7: {
            EqualizerSettings settings;
            settings.values[0] = static_cast<int32_t>(next() % 2);
            settings.values[2] = static_cast<int32_t>(next() % 64);
            player_->SetEqualizer(settings);
            break;
        }
        default:
            player_->SeekForward(100);
            break;
        }
        if (i % 500 == 0) {
            // Make sure the storm also hits a running and a paused item. The
            // clock stands still meanwhile: the item cannot play to its end
            // between Play and Pause, however long this thread is held up.
            std::lock_guard stillClock(clockMutex);
            player_->Play();
            WaitUntil([&] { return player_->GetState() == PlayerState::Playing; });
            player_->Pause();
            EXPECT_EQ(player_->GetState(), PlayerState::Paused);
        }
        Collect();
    }
    player_->Close();
    done = true;
    clock.join();
    EXPECT_EQ(player_->GetState(), PlayerState::Stopped);
    EXPECT_EQ(player_->GetKind(), SourceKind::None);
    // Every Starting was answered by a Stopped, and the player still plays.
    Collect();
    EXPECT_EQ(Count(PlayerState::Starting), Count(PlayerState::Stopped));
    ASSERT_EQ(player_->Open(Path(short_).c_str()), 1);
    ExpectPlaysWhole();
}

} // namespace
} // namespace tolvo
