// The Player with a network stream, end to end on small loopback servers:
// OpenUrl, Play through the decode thread into the WAV sink, the state and
// title notifications, the station texts, failures named in the Stopped
// notification, and a Stop that returns while the peer is silent (still
// connecting, or on the air without a sound).
#include "EngineFixtures.h"
#include "engine/Player.h"
#include "engine/mp3/Mp3Frame.h"
#include "engine/stream/NetworkStream.h"
#include "platform/ByteOrder.h"
#include "platform/sim/WaveOutWav.h"

#include "../support/IcyStreamMaker.h"
#include "../support/LoopbackServer.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tolvo {
namespace {

using test::IcyBody;
using test::LoopbackServer;
using test::MetadataBlock;
using test::StreamTitleText;
using Connection = LoopbackServer::Connection;
using namespace std::chrono_literals;

uint64_t FrameCount(const std::vector<uint8_t>& mp3)
{
    uint64_t frames = 0;
    StreamFormat format;
    for (size_t at = 0; at + 4 <= mp3.size(); at += size_t(format.frameLength), ++frames) {
        if (!ParseFrameHeader(ReadBigEndian32(&mp3[at]), format))
            break;
    }
    return frames;
}

std::string IcyOkHeaders()
{
    return "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nicy-metaint:0\r\nicy-name: Still FM\r\n\r\n";
}

class PlayerStreamTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder_ = new test::TempFolder("player_stream");
        mp3_ = test::MakeMp3(*folder_, "station", 1.5, 44100, 2, "-b 128 -t");
    }
    static void TearDownTestSuite()
    {
        delete folder_;
        folder_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_FALSE(mp3_.empty()) << "sox and lame are needed to make the test files";
        sink_ = WavFileWaveOutDevice::Create((folder_->Path() / "heard.wav").string());
        ASSERT_NE(sink_, nullptr);
        player_ = Player::Create(*sink_);
        ASSERT_NE(player_, nullptr);
        player_->SetWindow(window_.Handle());
    }
    void TearDown() override { player_.reset(); }

    // Waits for Stopped, keeping the states and the titles read at each
    // title notification; whether Stopped told of a failure.
    bool PlayToStopped()
    {
        EXPECT_EQ(player_->Play(), 1);
        for (;;) {
            const auto message = window_.Wait(-1);
            if (!message)
                continue;
            if (message->message == WM_PLAYER_STREAMTITLE) {
                std::u16string title;
                if (player_->GetStreamTitle(title))
                    titles_.push_back(title);
                if (onTitle_)
                    std::exchange(onTitle_, nullptr)();
            }
            if (message->message != WM_PLAYER_STATE)
                continue;
            const PlayerStateMessage change = PayloadOf<PlayerStateMessage>(*message);
            const PlayerState state = change.state;
            states_.push_back(state);
            if (onState_)
                onState_(state);
            if (state == PlayerState::Playing) {
                player_->GetFormatInfo(format_);
                std::u16string name;
                if (player_->GetStationInfo(&name, nullptr, nullptr))
                    station_ = name;
            }
            if (state == PlayerState::Stopped)
                return change.failed;
        }
    }

    static test::TempFolder* folder_;
    static test::fs::path mp3_;
    std::unique_ptr<WavFileWaveOutDevice> sink_;
    std::unique_ptr<Player> player_;
    test::TestWindow window_;
    std::vector<PlayerState> states_;
    std::vector<std::u16string> titles_;
    std::function<void()> onTitle_; // called once, after the first title was read
    std::function<void(PlayerState)> onState_; // called for every state posted
    std::u16string station_;
    FormatSummary format_;
};

test::TempFolder* PlayerStreamTest::folder_ = nullptr;
test::fs::path PlayerStreamTest::mp3_;

TEST_F(PlayerStreamTest, PlaysAStationToItsEnd)
{
    const std::vector<uint8_t> mp3 = test::ReadBytes(mp3_);
    const std::vector<uint8_t> body = IcyBody(mp3, 8000, { MetadataBlock(StreamTitleText("Artist - Song")) });
    // The station stays on the air until the title has been read (a title
    // read after the stream ended is gone with it); later requests would
    // find the station gone. A title takes effect when its audio is read,
    // so playback starts early: after two chunks.
    std::promise<void> titleRead;
    std::shared_future<void> titleWasRead = titleRead.get_future().share();
    onTitle_ = [&] { titleRead.set_value(); };
    LoopbackServer server([&](Connection& c) {
        if (c.ReadRequest().empty())
            return;
        if (c.Index() > 0) {
            c.Send("HTTP/1.0 404 Not Found\r\n\r\n");
            return;
        }
        c.Send("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nicy-metaint:8000\r\nicy-name: Loop FM\r\n\r\n");
        c.Send(body);
        titleWasRead.wait_for(10s);
    });
    StreamConfig config;
    player_->GetStreamConfig(config);
    config.prebuffer = 2;
    ASSERT_EQ(player_->SetStreamConfig(config), 1);
    ASSERT_EQ(player_->OpenUrl(server.WideUrl("/live").c_str()), 1);
    EXPECT_EQ(player_->GetKind(), SourceKind::Stream);
    EXPECT_EQ(player_->GetStreamStatus(), StreamIdle);
    EXPECT_EQ(player_->SeekTo(0), 0);
    player_->Pause(); // streams cannot pause
    EXPECT_EQ(player_->GetState(), PlayerState::Stopped);

    EXPECT_FALSE(PlayToStopped());
    ASSERT_GE(states_.size(), 3u);
    EXPECT_EQ(states_.front(), PlayerState::Starting);
    EXPECT_EQ(states_[1], PlayerState::Playing);
    EXPECT_EQ(format_.sampleRate, 44100);
    EXPECT_EQ(format_.channels, 2);
    EXPECT_EQ(station_, u"Loop FM");
    EXPECT_EQ(titles_, std::vector<std::u16string> { u"Artist - Song" });
    EXPECT_EQ(player_->GetStreamStatus(), StreamIdle);
    EXPECT_EQ(player_->GetStreamFill(), 0);
    // Every MPEG frame of the file reached the output, 1152 stereo samples each.
    EXPECT_EQ(sink_->DataBytes(), FrameCount(mp3) * 1152 * 4);
    // The server closed the stream: it has ended, the station is not asked again.
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(PlayerStreamTest, FailuresAreNamed)
{
    struct Case {
        const char* name;
        std::string answer;
        PlaybackFailure failure;
    };
    const std::vector<Case> cases = {
        { "not found", "HTTP/1.0 404 Not Found\r\n\r\n", PlaybackFailure::Read },
        { "not audio", "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + std::string(80000, 'x'),
            PlaybackFailure::Decode },
    };
    for (const Case& c : cases) {
        LoopbackServer server([&](Connection& connection) {
            if (!connection.ReadRequest().empty())
                connection.Send(c.answer);
        });
        states_.clear();
        ASSERT_EQ(player_->OpenUrl(server.WideUrl("/").c_str()), 1) << c.name;
        EXPECT_TRUE(PlayToStopped()) << c.name;
        EXPECT_EQ(player_->LastFailure(), c.failure) << c.name;
        EXPECT_EQ(states_, (std::vector<PlayerState> { PlayerState::Starting, PlayerState::Stopped })) << c.name;
    }
}

// A station that falls silent long enough for the output to run dry (the WAV
// sink plays at once): the player shows Starting while the stream buffers
// again, Playing once it goes on, and every frame is heard once.
TEST_F(PlayerStreamTest, AStationThatFallsSilentBuffersAgainAndPlaysOn)
{
    const std::vector<uint8_t> mp3 = test::ReadBytes(mp3_);
    size_t half = 0; // the first frame boundary past the middle
    for (StreamFormat format; half < mp3.size() / 2; half += size_t(format.frameLength))
        ASSERT_TRUE(ParseFrameHeader(ReadBigEndian32(&mp3[half]), format));
    std::promise<void> silenceHeard;
    std::shared_future<void> silenceWasHeard = silenceHeard.get_future().share();
    int startings = 0;
    onState_ = [&](PlayerState state) {
        if (state == PlayerState::Starting && ++startings == 2)
            silenceHeard.set_value();
    };
    LoopbackServer server([&](Connection& c) {
        if (c.ReadRequest().empty() || !c.Send(IcyOkHeaders())
            || !c.Send(std::vector<uint8_t>(mp3.begin(), mp3.begin() + std::ptrdiff_t(half))))
            return;
        // Silent until the player has run dry and buffers again.
        if (silenceWasHeard.wait_for(10s) == std::future_status::ready)
            c.Send(std::vector<uint8_t>(mp3.begin() + std::ptrdiff_t(half), mp3.end()));
    });
    StreamConfig config;
    player_->GetStreamConfig(config);
    config.prebuffer = 2;
    ASSERT_EQ(player_->SetStreamConfig(config), 1);
    ASSERT_EQ(player_->OpenUrl(server.WideUrl("/").c_str()), 1);
    EXPECT_EQ(PlayToStopped(), 0);
    // Starting and Playing in turn, and Stopped at the end. Each time the
    // output runs dry, buffering again takes new chunks from the network: a
    // prebuffer that is there at once must not turn every read into another
    // underrun.
    ASSERT_GE(states_.size(), 5u);
    for (size_t i = 0; i + 1 < states_.size(); ++i)
        EXPECT_EQ(states_[i], i % 2 == 0 ? PlayerState::Starting : PlayerState::Playing) << i;
    EXPECT_EQ(states_.back(), PlayerState::Stopped);
    EXPECT_LE(states_.size(), 3 + 2 * ((mp3.size() - half) / StreamChunkBytes + 1));
    EXPECT_EQ(sink_->DataBytes(), FrameCount(mp3) * 1152 * 4);
    EXPECT_EQ(server.Requests().size(), 1u) << "a silence is waited out on the same connection";
}

// Nothing but the stop ends these waits: a connection attempt that is never
// answered, and a station that has gone silent without closing, after the
// output played all it had (the WAV sink plays at once) and the player shows
// Starting while it buffers again.
TEST_F(PlayerStreamTest, StopReturnsWhileThePeerIsSilent)
{
    const std::vector<uint8_t> mp3 = test::ReadBytes(mp3_);
    struct Case {
        const char* name;
        LoopbackServer::Script script;
        std::vector<PlayerState> before; // the states posted before the stop
    };
    const std::vector<Case> cases = {
        { "connecting",
            [](Connection& c) {
                c.ReadRequest();
                c.Stall();
            },
            {} },
        { "playing a silent station",
            [&](Connection& c) {
                if (!c.ReadRequest().empty() && c.Send(IcyOkHeaders()) && c.Send(mp3))
                    c.Stall();
            },
            { PlayerState::Starting, PlayerState::Playing, PlayerState::Starting } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server(c.script);
        StreamConfig config;
        player_->GetStreamConfig(config);
        config.prebuffer = 2;
        ASSERT_EQ(player_->SetStreamConfig(config), 1);
        ASSERT_EQ(player_->OpenUrl(server.WideUrl("/").c_str()), 1);
        ASSERT_EQ(player_->Play(), 1);
        server.WaitForRequests(1);
        std::vector<PlayerState> seen;
        while (seen != c.before) {
            const auto message = window_.Wait(-1);
            if (message && message->message == WM_PLAYER_STATE)
                seen.push_back(static_cast<PlayerState>(message->wParam));
            ASSERT_LE(seen.size(), c.before.size()) << "unexpected state " << int(seen.back());
        }
        player_->Stop(); // must come back: the peer never answers or closes
        EXPECT_EQ(player_->GetState(), PlayerState::Stopped);
        EXPECT_EQ(player_->LastFailure(), PlaybackFailure::None);
        EXPECT_EQ(player_->GetStreamStatus(), StreamIdle);
        window_.Drain();
    }
}

TEST_F(PlayerStreamTest, StreamSettingsRoundTrip)
{
    StreamConfig config;
    config.capacity = 16;
    config.prebuffer = 40; // lowered to the capacity
    config.proxyOn = 1;
    config.proxy = u"proxy.example:3128";
    config.userAgent = u"Tolvo/1.0\r\n";
    EXPECT_EQ(player_->SetStreamConfig(config), 1);
    StreamConfig read;
    player_->GetStreamConfig(read);
    EXPECT_EQ(read.capacity, 16);
    EXPECT_EQ(read.prebuffer, 16);
    EXPECT_EQ(read.proxyOn, 1);
    EXPECT_EQ(read.proxy, u"proxy.example:3128");
    EXPECT_EQ(read.userAgent, u"Tolvo/1.0");
    config.capacity = 1;
    EXPECT_EQ(player_->SetStreamConfig(config), 0);
    EXPECT_EQ(player_->OpenUrl(u"http://radio.example/a b"), 0);
    EXPECT_EQ(player_->GetKind(), SourceKind::None);
}

} // namespace
} // namespace tolvo
