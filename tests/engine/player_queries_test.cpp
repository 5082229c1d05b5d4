// The Player's queries (GetTrackInfo, GetFormatInfo, GetPosition) against
// the commands: they never wait for a Stop that joins the decode thread or a
// seek that reads a slow card, and they always describe one item, whole.

#include "engine/Player.h"

#include "platform/Event.h"
#include "platform/sim/WaveOutSim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace tolvo {
namespace {

void Copy(const char16_t* text, char16_t (&field)[TrackTextLength])
{
    std::char_traits<char16_t>::copy(field, text, std::char_traits<char16_t>::length(text) + 1);
}

// A format that opens any path beginning with "\a" or "\b" as a silent item
// with its own title and artist, and whose End, in the teardown of a run
// that a stop ended, asks the player for the item's tags, format and
// position from the decode thread: that is while Stop holds the command lock
// and waits for this thread to end.
class QueryingSource final : public SourceDecoder {
public:
    Player* player = nullptr;
    std::atomic<bool> looping { false };
    std::atomic<int> tagsFound { -1 };
    std::atomic<int32_t> channelsSeen { -1 };
    std::atomic<int32_t> positionSeen { -1 };
    // While set, a seek waits (as on a slow card) until seekMayReturn, or a
    // minute: then a query that waited for it finds inSeek clear.
    std::atomic<bool> slowSeeks { false };
    std::atomic<bool> inSeek { false };
    Event seekMayReturn { Event::Reset::Manual };

    bool Open(const char16_t* path, const OpenOptions&, OpenedItem& item) override
    {
        if (path[0] != u'\\' || (path[1] != u'a' && path[1] != u'b'))
            return false;
        second_ = path[1] == u'b';
        item.format.channels = second_ ? 1 : 2;
        item.format.sampleRate = 8000;
        item.totalFrames = 8000 * 60;
        return true;
    }
    bool OpenedTags(TrackInfo& info) override
    {
        Copy(second_ ? u"Second title" : u"First title", info.title);
        Copy(second_ ? u"Second artist" : u"First artist", info.artist);
        return true;
    }
    bool Seek(int64_t ms, int64_t& frameReached) override
    {
        if (slowSeeks) {
            inSeek = true;
            seekMayReturn.Wait(60000);
            inSeek = false;
        }
        frameReached = ms * 8;
        return true;
    }
    Produced Produce(PcmSpace space, int32_t& written, PlaybackFailure&) override
    {
        looping = true;
        std::memset(space.data, 0, static_cast<size_t>(space.bytes));
        written = space.bytes;
        return Produced::More;
    }
    void End() override
    {
        if (player == nullptr || !looping)
            return;
        TrackInfo info {};
        tagsFound = player->GetTrackInfo(info);
        FormatSummary format;
        player->GetFormatInfo(format);
        channelsSeen = format.channels;
        positionSeen = player->GetPosition();
    }
    void Rewind() override {}
    void Close() override {}

private:
    bool second_ = false;
};

TEST(PlayerQueries, NeverWaitForAStopThatJoinsTheDecodeThread)
{
    SimWaveOutDevice device;
    auto source = std::make_unique<QueryingSource>();
    QueryingSource& querying = *source;
    auto player = Player::CreateWithDecoder(device, SourceKind::Plugin, std::move(source));
    ASSERT_NE(player, nullptr);
    querying.player = player.get();
    ASSERT_EQ(player->Open(u"\\a"), 1);
    ASSERT_EQ(player->Play(), 1);
    while (!querying.looping)
        std::this_thread::yield();
    player->Stop(); // returns only once the queries of End have returned
    EXPECT_EQ(querying.tagsFound, 1);
    EXPECT_EQ(querying.channelsSeen, 2);
    EXPECT_EQ(querying.positionSeen, 0);
}

// The desktop controls ask for the position on their own thread: it is
// answered while a seek on the main thread holds the command lock across a
// slow read, and follows the seek once that is done.
TEST(PlayerQueries, ThePositionNeverWaitsForASeek)
{
    SimWaveOutDevice device;
    auto source = std::make_unique<QueryingSource>();
    QueryingSource& querying = *source;
    auto player = Player::CreateWithDecoder(device, SourceKind::Plugin, std::move(source));
    ASSERT_NE(player, nullptr);
    ASSERT_EQ(player->Open(u"\\a"), 1);
    ASSERT_EQ(player->SeekTo(1500), 1);
    querying.slowSeeks = true;
    std::thread seeker([&] { player->SeekTo(3000); });
    while (!querying.inSeek)
        std::this_thread::yield();
    EXPECT_EQ(player->GetPosition(), 1500);
    EXPECT_EQ(player->GetDuration(), 60000);
    EXPECT_TRUE(querying.inSeek) << "the query waited for the seek";
    querying.seekMayReturn.Set();
    seeker.join();
    EXPECT_EQ(player->GetPosition(), 3000);
}

// Opens alternate between two items while another thread reads the tags:
// every reading is one item's title with the same item's artist.
TEST(PlayerQueries, TagsAlwaysDescribeOneItem)
{
    SimWaveOutDevice device;
    auto player = Player::CreateWithDecoder(device, SourceKind::Plugin, std::make_unique<QueryingSource>());
    ASSERT_NE(player, nullptr);
    ASSERT_EQ(player->Open(u"\\a"), 1);
    std::atomic<bool> done { false };
    std::thread opener([&] {
        for (int i = 0; i < 2000; ++i)
            player->Open(i % 2 == 0 ? u"\\b" : u"\\a");
        done = true;
    });
    int mixed = 0;
    int read = 0;
    while (!done) {
        TrackInfo info {};
        if (player->GetTrackInfo(info) == 0)
            continue;
        ++read;
        const std::u16string title = info.title;
        const std::u16string artist = info.artist;
        if ((title == u"First title") != (artist == u"First artist"))
            ++mixed;
    }
    opener.join();
    EXPECT_EQ(mixed, 0) << "of " << read;
}

} // namespace
} // namespace tolvo
