// The Ogg Vorbis kind in the Player: opening, probes and tags in the
// Player's orders, playback to the end, seeks, on the simulated device.
#include "engine/Player.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "EngineFixtures.h"
#include "audio/WaveOutput.h"
#include "platform/File.h"
#include "platform/sim/WaveOutSim.h"
#include "vorbis/vorbis_fixture.h"

namespace tolvo {
namespace {

constexpr double MinimumSnrDb = 50.0; // see the decoder's test

class VorbisPlayerTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder_ = new vorbistest::TempFolder();
        const std::string wav = folder_->File("tone.wav");
        vorbistest::MakeTone(wav, 2.0, 44100, 2);
        vorbistest::EncodeOgg(wav, folder_->File("tone.ogg"), 1, "-t Tone -a Maker -N 4");
        vorbistest::DecodeWithOggdec(folder_->File("tone.ogg"), folder_->File("tone-ref.wav"));
        const std::string mono = folder_->File("mono.wav");
        vorbistest::MakeTone(mono, 1.0, 8000, 1);
        vorbistest::EncodeOgg(mono, folder_->File("mono.ogg"), 2, "--discard-comments");
        vorbistest::WriteBytes(folder_->File("text.ogg"), std::vector<uint8_t>(3000, 'x'));
    }
    static void TearDownTestSuite()
    {
        delete folder_;
        folder_ = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(folder_->Valid());
        player_ = Player::Create(device_);
        ASSERT_NE(player_, nullptr);
        player_->SetWindow(window_.Handle());
        player_->SetDrainStallLimit(600000); // the test drives the clock
        device_.SetCapture(true);
    }
    void TearDown() override { player_.reset(); }

    static std::u16string Path(const std::string& name) { return vorbistest::DevicePath(folder_->File(name)); }

    void Record(const Message& message)
    {
        if (message.message == WM_PLAYER_STATE && PayloadOf<PlayerStateMessage>(message).state == PlayerState::Stopped)
            stopped_ = true;
    }
    bool Stopped()
    {
        for (const Message& message : window_.Drain())
            Record(message);
        return stopped_;
    }
    // Advances the device clock until the item has stopped; fails rather than hangs.
    bool PlayToEnd()
    {
        for (int i = 0; i < 200000; ++i) {
            if (Stopped())
                return true;
            device_.AdvanceMs(20);
            if (auto message = window_.Wait(1))
                Record(*message);
            if (Stopped())
                return true;
        }
        ADD_FAILURE() << "the item never stopped";
        return false;
    }

    static vorbistest::TempFolder* folder_;
    SimWaveOutDevice device_;
    tolvo::test::TestWindow window_;
    std::unique_ptr<Player> player_;
    bool stopped_ = false;
};

vorbistest::TempFolder* VorbisPlayerTest::folder_ = nullptr;

TEST_F(VorbisPlayerTest, OpensOggFilesAsTheVorbisKind)
{
    ASSERT_EQ(player_->Open(Path("tone.ogg").c_str()), 1);
    EXPECT_EQ(player_->GetKind(), SourceKind::Vorbis);
    EXPECT_EQ(player_->GetDurationFrames(), 88200);
    EXPECT_EQ(player_->GetDuration(), 2000);
    FormatSummary format;
    player_->GetFormatInfo(format);
    EXPECT_EQ(format.channels, 2);
    EXPECT_EQ(format.sampleRate, 44100);
    EXPECT_GT(format.bitrate, 0);
    EXPECT_EQ(format.version, 0);
    EXPECT_EQ(format.layer, 0);
    EXPECT_EQ(player_->Open(Path("text.ogg").c_str()), 0);
    EXPECT_EQ(player_->GetKind(), SourceKind::None);
}

TEST_F(VorbisPlayerTest, ProbesAndTagsOfOggFiles)
{
    EXPECT_EQ(player_->IsPlayable(Path("tone.ogg").c_str()), 1);
    EXPECT_EQ(player_->IsPlayable(Path("mono.ogg").c_str()), 1);
    EXPECT_EQ(player_->IsPlayable(Path("text.ogg").c_str()), 0);

    TrackInfo byPath {};
    EXPECT_EQ(player_->ReadFileTags(Path("tone.ogg").c_str(), byPath), 1);
    EXPECT_EQ(std::u16string(byPath.title), u"Tone");
    EXPECT_EQ(std::u16string(byPath.artist), u"Maker");
    EXPECT_EQ(byPath.trackNumber, 4u);
    // An Ogg file without comments still has its (empty) tags: no ID3 fallback.
    TrackInfo untagged {};
    EXPECT_EQ(player_->ReadFileTags(Path("mono.ogg").c_str(), untagged), 1);
    EXPECT_EQ(std::u16string(untagged.title), u"");
    TrackInfo none {};
    EXPECT_EQ(player_->ReadFileTags(Path("text.ogg").c_str(), none), 0);

    ASSERT_EQ(player_->Open(Path("tone.ogg").c_str()), 1);
    TrackInfo open {};
    EXPECT_EQ(player_->GetTrackInfo(open), 1);
    EXPECT_EQ(std::u16string(open.title), u"Tone");
    ASSERT_EQ(player_->Open(Path("mono.ogg").c_str()), 1);
    TrackInfo openUntagged {};
    openUntagged.trackNumber = 9;
    EXPECT_EQ(player_->GetTrackInfo(openUntagged), 1);
    EXPECT_EQ(std::u16string(openUntagged.title), u"");
    EXPECT_EQ(openUntagged.trackNumber, 0u);
}

TEST_F(VorbisPlayerTest, PlaysTheWholeFileLikeOggdec)
{
    ASSERT_EQ(player_->Open(Path("tone.ogg").c_str()), 1);
    ASSERT_EQ(player_->Play(), 1);
    ASSERT_TRUE(PlayToEnd());
    std::vector<int16_t> played = vorbistest::FromBytes(device_.TakeCaptured());
    vorbistest::Pcm reference = vorbistest::ReadWav(folder_->File("tone-ref.wav"));
    EXPECT_EQ(played.size(), reference.samples.size());
    EXPECT_GE(vorbistest::SnrDb(reference.samples, played), MinimumSnrDb);
    EXPECT_EQ(player_->GetPosition(), 0); // rewound for the next Play

    // Played again from the start.
    stopped_ = false;
    ASSERT_EQ(player_->Play(), 1);
    ASSERT_TRUE(PlayToEnd());
    EXPECT_EQ(device_.TakeCaptured().size(), reference.samples.size() * 2);
}

TEST_F(VorbisPlayerTest, MonoLowRateFilePlaysToItsEnd)
{
    ASSERT_EQ(player_->Open(Path("mono.ogg").c_str()), 1);
    ASSERT_EQ(player_->Play(), 1);
    ASSERT_TRUE(PlayToEnd());
    EXPECT_EQ(device_.OpenFormat().channels, 1);
    EXPECT_EQ(static_cast<int64_t>(device_.TakeCaptured().size()), player_->GetDurationFrames() * 2);
}

TEST_F(VorbisPlayerTest, MonoLowRateFileSeekedBeforeItsFirstPlay)
{
    // Its 2048-byte buffers are smaller than the usual decode piece, and the
    // seek is pending when the loop takes its first buffer.
    ASSERT_EQ(player_->Open(Path("mono.ogg").c_str()), 1);
    ASSERT_EQ(player_->SeekTo(500), 1);
    ASSERT_EQ(player_->Play(), 1);
    ASSERT_TRUE(PlayToEnd());
    EXPECT_EQ(static_cast<int64_t>(device_.TakeCaptured().size()), (player_->GetDurationFrames() - 4000) * 2);
}

TEST_F(VorbisPlayerTest, SeekIsExactAndPlaysOnFromThere)
{
    ASSERT_EQ(player_->Open(Path("tone.ogg").c_str()), 1);
    ASSERT_EQ(player_->SeekTo(1500), 1);
    EXPECT_EQ(player_->GetPositionFrames(), 1500 * 44100 / 1000);
    EXPECT_EQ(player_->SeekTo(2000), 0); // not below the duration
    ASSERT_EQ(player_->Play(), 1);
    ASSERT_TRUE(PlayToEnd());
    std::vector<int16_t> played = vorbistest::FromBytes(device_.TakeCaptured());
    vorbistest::Pcm reference = vorbistest::ReadWav(folder_->File("tone-ref.wav"));
    std::vector<int16_t> expected(reference.samples.begin() + 1500 * 441 / 10 * 2, reference.samples.end());
    EXPECT_EQ(played.size(), expected.size());
    EXPECT_GE(vorbistest::SnrDb(expected, played), MinimumSnrDb);
}

// Junk after the last page (here 64 MiB of zeros, a sparse file) is never
// read: the probe, the tags and the open stay within the audio, so they take
// time bounded by it. Reads that reach 1 MiB into the junk fail, which an
// open that searched backwards from the end of the file would run into.
TEST_F(VorbisPlayerTest, TrailingJunkIsNotRead)
{
    const std::string clean = folder_->File("tone.ogg");
    const std::string padded = folder_->File("padded.ogg");
    const std::vector<uint8_t> bytes = vorbistest::ReadBytes(clean);
    ASSERT_TRUE(vorbistest::WriteBytes(padded, bytes));
    test::fs::resize_file(padded, bytes.size() + (64u << 20));
    InjectReadFault(padded, int64_t(bytes.size()) + (1 << 20));

    EXPECT_EQ(player_->IsPlayable(Path("padded.ogg").c_str()), 1);
    TrackInfo info {};
    EXPECT_EQ(player_->ReadFileTags(Path("padded.ogg").c_str(), info), 1);
    EXPECT_EQ(std::u16string(info.title), u"Tone");
    ASSERT_EQ(player_->Open(Path("padded.ogg").c_str()), 1);
    EXPECT_EQ(player_->GetDuration(), 2000);
    InjectReadFault("", 0);
}

} // namespace
} // namespace tolvo
