// tolvo-play's play loop on a player held in its start: the keys that come
// before the item has started are not lost.
#include "Playback.h"
#include "Terminal.h"
#include "engine/Player.h"
#include "engine/SourceDecoder.h"
#include "platform/MessageQueue.h"
#include "platform/sim/WaveOutSim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace tolvo::play {
namespace {

// The longest a turn of the tests waits for a message: a turn without one
// comes back then, as the play loop's own turns do at the status line's pace.
constexpr int32_t TurnMs = 200;

// A one-minute item of quiet 16-bit stereo whose start waits until the test
// lets it go, so the player stays Starting as long as the test needs.
class HeldStartSource final : public SourceDecoder {
public:
    void Release()
    {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }

    bool Open(const char16_t*, const OpenOptions&, OpenedItem& item) override
    {
        item.format.channels = 2;
        item.format.sampleRate = 44100;
        item.bitsPerSample = 16;
        item.totalFrames = 60 * 44100;
        return true;
    }
    bool Prepare(DecodeClient&, OpenedItem&) override
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return released_; });
        return true;
    }
    bool Seek(int64_t ms, int64_t& frameReached) override
    {
        frameReached = ms * 44100 / 1000;
        return true;
    }
    Produced Produce(PcmSpace space, int32_t& written, PlaybackFailure&) override
    {
        std::memset(space.data, 1, static_cast<size_t>(space.bytes));
        written = space.bytes;
        return Produced::More;
    }
    void Rewind() override {}
    void Close() override {}

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool released_ = false;
};

// A player on the simulated device with the held item open, posting to a
// queue of its own; the start is let go before the player goes.
class HeldItem {
public:
    HeldItem()
    {
        auto source = std::make_unique<HeldStartSource>();
        source_ = source.get();
        player_ = Player::CreateWithDecoder(device_, SourceKind::Plugin, std::move(source));
        if (player_) {
            player_->SetWindow(window_);
            opened_ = player_->Open(u"held") == 1;
        }
        controls_.keys = true;
    }
    ~HeldItem()
    {
        if (!player_)
            return;
        source_->Release();
        player_->Stop();
        player_->SetWindow(NoWindow);
    }
    HeldItem(const HeldItem&) = delete;
    HeldItem& operator=(const HeldItem&) = delete;

    bool Opened() const { return opened_; }
    Player& player() { return *player_; }
    PlayLoop Loop() { return PlayLoop(*player_, queue_, controls_, true); }
    void ReleaseStart() { source_->Release(); }
    void PressKey(Key key) { PostMessage(window_, WM_PLAY_KEY, static_cast<uintptr_t>(key), 0); }

    // Turns the loop (each turn wakes on a message or after TurnMs) until
    // the player is in `state`; bounded generously, never timed.
    bool TurnUntil(PlayLoop& loop, PlayerState state)
    {
        for (int turn = 0; turn < 100 && player_->GetState() != state; ++turn)
            loop.Turn(TurnMs);
        return player_->GetState() == state;
    }

private:
    SimWaveOutDevice device_;
    MessageQueue queue_;
    const WindowHandle window_ = queue_.RegisterWindow();
    HeldStartSource* source_ = nullptr;
    std::unique_ptr<Player> player_;
    Controls controls_;
    bool opened_ = false;
};

TEST(PlayLoop, PauseKeysWhileTheItemStartsActOnceItHasStarted)
{
    struct Case {
        const char* what;
        int presses;
        PlayerState after;
    };
    const Case cases[] = {
        { "one press pauses", 1, PlayerState::Paused },
        { "a second press takes it back", 2, PlayerState::Playing },
        { "a third pauses again", 3, PlayerState::Paused },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HeldItem item;
        ASSERT_TRUE(item.Opened());
        PlayLoop loop = item.Loop();
        ASSERT_TRUE(loop.Start());
        ASSERT_TRUE(item.TurnUntil(loop, PlayerState::Starting));
        for (int press = 0; press < c.presses; ++press) {
            item.PressKey(Key::Pause);
            ASSERT_TRUE(loop.Turn());
        }
        EXPECT_EQ(item.player().GetState(), PlayerState::Starting) << "held in its start meanwhile";
        item.ReleaseStart();
        ASSERT_TRUE(item.TurnUntil(loop, c.after));
        // Nothing more comes of the presses on the turns after.
        for (int turn = 0; turn < 3; ++turn)
            ASSERT_TRUE(loop.Turn(TurnMs));
        EXPECT_EQ(item.player().GetState(), c.after);
    }
}

} // namespace
} // namespace tolvo::play
