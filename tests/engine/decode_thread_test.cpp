// The decode thread's shared steps (silence trimming, preamp, prebuffer,
// drain, errors) with a PCM source of exactly known content, on the
// simulated sound device.

#include "engine/Player.h"

#include "EngineFixtures.h"
#include "platform/sim/WaveOutSim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <thread>

namespace tolvo {
namespace {

struct PcmItem {
    int32_t channels = 2;
    int32_t rate = 44100;
    int32_t bits = 16;
    std::vector<uint8_t> pcm;
    bool lengthKnown = true; // else the item reports length 0
    bool failAtEnd = false; // the source fails with a read error at the end
    std::function<void()> atEnd; // run (once, under the decode lock) when the data is found exhausted
    int32_t FrameBytes() const { return channels * bits / 8; }
    int64_t Frames() const { return int64_t(pcm.size()) / FrameBytes(); }
};

// A format that produces PCM from memory.
class PcmSource final : public SourceDecoder {
public:
    explicit PcmSource(const std::map<std::u16string, PcmItem>& items)
        : items_(items)
    {
    }

    bool Open(const char16_t* path, const OpenOptions&, OpenedItem& item) override
    {
        const auto found = items_.find(path);
        if (found == items_.end())
            return false;
        current_ = &found->second;
        position_ = 0;
        item.format.channels = current_->channels;
        item.format.sampleRate = current_->rate;
        item.bitsPerSample = current_->bits;
        item.totalFrames = current_->lengthKnown ? current_->Frames() : 0;
        return true;
    }
    bool Seek(int64_t ms, int64_t& frameReached) override
    {
        frameReached = ms * current_->rate / 1000;
        position_ = size_t(frameReached) * size_t(current_->FrameBytes());
        return position_ < current_->pcm.size();
    }
    Produced Produce(PcmSpace space, int32_t& written, PlaybackFailure& failure) override
    {
        const PcmItem& item = *current_;
        written = 0;
        if (position_ >= item.pcm.size()) {
            if (item.atEnd && !endHookRan_) {
                endHookRan_ = true;
                item.atEnd();
            }
            failure = PlaybackFailure::Read;
            return item.failAtEnd ? Produced::Failed : Produced::Ended;
        }
        const size_t frames
            = std::min<size_t>(size_t(space.bytes), item.pcm.size() - position_) / size_t(item.FrameBytes());
        written = int32_t(frames) * item.FrameBytes();
        std::memcpy(space.data, item.pcm.data() + position_, size_t(written));
        position_ += size_t(written);
        return Produced::More;
    }
    int32_t MinimumSpace() const override { return current_ != nullptr ? current_->FrameBytes() : 1; }
    void Rewind() override { position_ = 0; }
    void Close() override { current_ = nullptr; }

private:
    const std::map<std::u16string, PcmItem>& items_;
    const PcmItem* current_ = nullptr;
    size_t position_ = 0; // command side and decode thread, under decodeLock
    bool endHookRan_ = false; // decode thread
};

// 16-bit frames of one constant value per channel (no zero crossings, so no
// sample of the "tone" ever counts as silence).
void AppendLevel16(PcmItem& item, double seconds, int16_t value)
{
    const int64_t frames = int64_t(seconds * item.rate);
    for (int64_t i = 0; i < frames * item.channels; ++i) {
        item.pcm.push_back(uint8_t(value & 0xFF));
        item.pcm.push_back(uint8_t((value >> 8) & 0xFF));
    }
}

// 16-bit frames whose value counts them (frame i holds i mod 30000 + 100),
// so any piece tells where in the item it came from.
void AppendRamp16(PcmItem& item, int64_t frames)
{
    for (int64_t i = 0; i < frames; ++i) {
        const int16_t value = int16_t(i % 30000 + 100);
        for (int c = 0; c < item.channels; ++c) {
            item.pcm.push_back(uint8_t(value & 0xFF));
            item.pcm.push_back(uint8_t((value >> 8) & 0xFF));
        }
    }
}

int16_t Sample16(const std::vector<uint8_t>& pcm, size_t index)
{
    return int16_t(pcm[2 * index] | pcm[2 * index + 1] << 8);
}

class DecodeThreadTest : public testing::Test {
protected:
    void SetUp() override
    {
        player_ = Player::CreateWithDecoder(device_, SourceKind::Plugin, std::make_unique<PcmSource>(items_));
        ASSERT_NE(player_, nullptr);
        player_->SetWindow(window_.Handle());
        player_->SetDrainStallLimit(600000);
        device_.SetCapture(true);
    }
    void TearDown() override { player_.reset(); }

    void SetSkipSilence(bool on)
    {
        OutputConfig config;
        player_->GetOutputConfig(config);
        config.skipSilence = on ? 1 : 0;
        ASSERT_EQ(player_->SetOutputConfig(config), 1);
    }
    void Record(const Message& message)
    {
        if (message.message == WM_PLAYER_STATE)
            states_.push_back(PayloadOf<PlayerStateMessage>(message));
    }
    void Pump()
    {
        for (const Message& message : window_.Drain())
            Record(message);
    }
    // Gives the decode thread a moment: waits up to 1 ms for a message.
    void Idle()
    {
        if (auto message = window_.Wait(1))
            Record(*message);
    }
    bool Stopped()
    {
        Pump();
        return !states_.empty() && states_.back().state == PlayerState::Stopped;
    }
    // Plays `name` to its end, advancing the clock; returns what was heard.
    std::vector<uint8_t> PlayWhole(const std::u16string& name, bool advanceClock = true)
    {
        EXPECT_EQ(player_->Open(name.c_str()), 1);
        EXPECT_EQ(player_->Play(), 1);
        for (int i = 0; i < 100000 && !Stopped(); ++i) {
            if (advanceClock)
                device_.AdvanceMs(20);
            Idle();
        }
        EXPECT_TRUE(Stopped()) << "the item never ended";
        return device_.TakeCaptured();
    }

    std::map<std::u16string, PcmItem> items_;
    SimWaveOutDevice device_;
    test::TestWindow window_;
    std::unique_ptr<Player> player_;
    std::vector<PlayerStateMessage> states_;
};

// Inside the last ten seconds a buffer ending in more than 10 ms of silence
// ends the item at that silence. With the length unknown there are no "last
// ten seconds": a pause must not end the item.
TEST_F(DecodeThreadTest, TrailingSilenceEndsOnlyItemsOfKnownLength)
{
    for (bool known : { true, false }) {
        PcmItem item;
        item.lengthKnown = known;
        AppendLevel16(item, 0.5, 1000);
        AppendLevel16(item, 0.3, 0);
        AppendLevel16(item, 0.5, 1000);
        const std::u16string name = known ? u"known" : u"unknown";
        items_[name] = item;
        SetSkipSilence(true);
        const auto heard = PlayWhole(name);
        const int64_t frames = int64_t(heard.size()) / 4;
        if (known)
            EXPECT_EQ(frames, 44100 / 2); // cut at the start of the silence
        else
            EXPECT_EQ(frames, item.Frames()); // everything, the pause included
        EXPECT_FALSE(states_.back().failed);
        states_.clear();
    }
}

// The trailing-silence window is the item's last ten seconds: on a 25 s item
// with pauses at 5 s and at 17 s (each 300 ms), the first pause is played
// and the second, inside the window, ends the item at its start.
TEST_F(DecodeThreadTest, TrailingSilenceWindowIsTheLastTenSeconds)
{
    PcmItem item;
    item.channels = 1;
    item.rate = 8000;
    AppendLevel16(item, 5.0, 1000);
    AppendLevel16(item, 0.3, 0);
    AppendLevel16(item, 11.7, 1000);
    AppendLevel16(item, 0.3, 0);
    AppendLevel16(item, 7.7, 1000);
    ASSERT_EQ(item.Frames(), 25 * 8000);
    items_[u"pauses"] = item;
    SetSkipSilence(true);
    const auto heard = PlayWhole(u"pauses");
    const int64_t frames = int64_t(heard.size()) / 2;
    EXPECT_EQ(frames, 17 * 8000); // cut where the second pause begins
    ASSERT_GE(frames, 5 * 8000 + 2400);
    for (int64_t i = 5 * 8000; i < 5 * 8000 + 2400; ++i) // the first pause, heard whole
        ASSERT_EQ(Sample16(heard, size_t(i)), 0) << i;
    EXPECT_EQ(Sample16(heard, size_t(5 * 8000 + 2400)), 1000);
}

TEST_F(DecodeThreadTest, LeadingSilenceIsSkippedAndCounted)
{
    PcmItem item;
    item.channels = 1;
    item.rate = 8000;
    item.bits = 8;
    item.pcm.assign(8000, 128); // 1 s of 8-bit silence: several whole buffers
    item.pcm.resize(12000, 200); // 0.5 s of sound
    items_[u"lead"] = item;
    SetSkipSilence(true);
    ASSERT_EQ(player_->Open(u"lead"), 1);
    ASSERT_EQ(player_->Play(), 1);
    // The decode thread skips the silence buffer by buffer before it writes
    // any sound. Idle waits for it between steps, so the bound only stops a
    // hang and never outruns a slow decode thread.
    for (int i = 0; i < 100000 && device_.Position() == 0 && !Stopped(); ++i) {
        device_.AdvanceMs(1);
        Idle();
    }
    EXPECT_GE(player_->GetPosition(), 1000); // the position starts after the silence
    for (int i = 0; i < 100000 && !Stopped(); ++i) {
        device_.AdvanceMs(20);
        Idle();
    }
    const auto heard = device_.TakeCaptured();
    EXPECT_EQ(heard.size(), 4000u);
    EXPECT_TRUE(std::all_of(heard.begin(), heard.end(), [](uint8_t b) { return b == 200; }));
}

TEST_F(DecodeThreadTest, SilenceIsPlayedWithSkipSilenceOff)
{
    PcmItem item;
    AppendLevel16(item, 0.3, 0);
    AppendLevel16(item, 0.3, 1000);
    AppendLevel16(item, 0.3, 0);
    items_[u"quiet"] = item;
    EXPECT_EQ(PlayWhole(u"quiet"), item.pcm);
}

TEST_F(DecodeThreadTest, PreampScalesFormatsWithoutTheirOwnEqualizer)
{
    PcmItem item;
    AppendLevel16(item, 0.2, 1000);
    AppendLevel16(item, 0.2, 30000); // clipped by the gain
    items_[u"level"] = item;
    EqualizerSettings settings;
    settings.values[0] = 1; // on
    settings.values[1] = 0; // preamp +20 dB: gain 2560
    player_->SetEqualizer(settings);
    const auto heard = PlayWhole(u"level");
    ASSERT_EQ(heard.size(), item.pcm.size());
    const size_t half = heard.size() / 4;
    EXPECT_EQ(Sample16(heard, 0), 10000);
    EXPECT_EQ(Sample16(heard, half - 1), 10000);
    EXPECT_EQ(Sample16(heard, half), 32767);

    settings.values[0] = 0; // off: untouched
    player_->SetEqualizer(settings);
    states_.clear();
    EXPECT_EQ(PlayWhole(u"level"), item.pcm);
}

TEST_F(DecodeThreadTest, ItemShorterThanThePrebufferIsHeardExactly)
{
    PcmItem item;
    AppendRamp16(item, 1000); // 23 ms, the prebuffer is 250 ms
    items_[u"blip"] = item;
    EXPECT_EQ(PlayWhole(u"blip"), item.pcm);
    EXPECT_FALSE(states_.back().failed);
}

TEST_F(DecodeThreadTest, LoopErrorEndsAtOnceWithErrorAndNoDrain)
{
    PcmItem item;
    AppendRamp16(item, 8000);
    item.failAtEnd = true;
    items_[u"broken"] = item;
    // The clock never moves, so only a teardown without drain can end it.
    PlayWhole(u"broken", false);
    ASSERT_FALSE(states_.empty());
    EXPECT_TRUE(states_.back().failed);
    EXPECT_EQ(player_->GetKind(), SourceKind::Plugin); // the item stays open
}

// A seek while the end drains: decoding restarts exactly at the new frame,
// and Starting is not posted again.
TEST_F(DecodeThreadTest, SeekDuringTheDrainResumesAtTheExactFrame)
{
    PcmItem item;
    AppendRamp16(item, 4410); // 100 ms: all of it queued at once
    items_[u"ramp"] = item;
    ASSERT_EQ(player_->Open(u"ramp"), 1);
    ASSERT_EQ(player_->Play(), 1);
    // The drain starts the paused output for an item shorter than the prebuffer.
    for (int i = 0; i < 100000 && !(device_.IsOpen() && !device_.IsPaused()); ++i)
        Idle();
    ASSERT_EQ(player_->SeekTo(50), 1);
    EXPECT_EQ(player_->GetPosition(), 50);
    for (int i = 0; i < 100000 && !Stopped(); ++i) {
        device_.AdvanceMs(20);
        Idle();
    }
    const auto heard = device_.TakeCaptured();
    const size_t from = 2205 * 4; // frame 2205 is 50 ms
    ASSERT_EQ(heard.size(), item.pcm.size() - from);
    EXPECT_TRUE(std::equal(heard.begin(), heard.end(), item.pcm.begin() + from));
    int starting = 0;
    for (const auto& change : states_)
        starting += change.state == PlayerState::Starting;
    EXPECT_EQ(starting, 1);
    EXPECT_FALSE(states_.back().failed);
}

// A seek that lands right after the loop found the end, before the drain has
// played anything: its output reset empties the output, which must not pass
// for a finished drain.
TEST_F(DecodeThreadTest, SeekBetweenTheEndAndTheDrainIsNotLost)
{
    PcmItem item;
    AppendRamp16(item, 4410);
    std::thread seeker;
    std::atomic<bool> seekLanded { false };
    // The seek waits for the decode lock, which the source holds while it
    // finds the end; it lands as soon as the loop lets go of it.
    item.atEnd = [&] {
        seeker = std::thread([&] {
            EXPECT_EQ(player_->SeekTo(50), 1);
            seekLanded = true;
        });
    };
    items_[u"late"] = item;
    ASSERT_EQ(player_->Open(u"late"), 1);
    ASSERT_EQ(player_->Play(), 1);
    // The clock stands still until the seek has landed: the drain cannot end first.
    for (int i = 0; i < 100000 && !seekLanded; ++i)
        Idle();
    if (seeker.joinable())
        seeker.join();
    ASSERT_TRUE(seekLanded);
    for (int i = 0; i < 100000 && !Stopped(); ++i) {
        device_.AdvanceMs(20);
        Idle();
    }
    const auto heard = device_.TakeCaptured();
    const size_t from = 2205 * 4;
    ASSERT_EQ(heard.size(), item.pcm.size() - from);
    EXPECT_TRUE(std::equal(heard.begin(), heard.end(), item.pcm.begin() + from));
    EXPECT_FALSE(states_.back().failed);
}

TEST_F(DecodeThreadTest, PositionCountsPlayedFramesAfterTheSeekBase)
{
    PcmItem item;
    AppendRamp16(item, 44100 * 2);
    items_[u"two"] = item;
    ASSERT_EQ(player_->Open(u"two"), 1);
    EXPECT_EQ(player_->GetDuration(), 2000);
    ASSERT_EQ(player_->SeekTo(500), 1);
    ASSERT_EQ(player_->Play(), 1);
    for (int i = 0; i < 100000 && device_.Position() < 44100 / 10; ++i) {
        device_.Advance(441);
        Idle();
    }
    const int64_t played = device_.Position();
    EXPECT_EQ(player_->GetPositionFrames(), 22050 + played);
    player_->Stop();
    const auto heard = device_.TakeCaptured();
    ASSERT_GE(heard.size(), 4u);
    EXPECT_EQ(Sample16(heard, 0), Sample16(item.pcm, 22050 * 2)); // the first frame heard is the seek target
}

} // namespace
} // namespace tolvo
