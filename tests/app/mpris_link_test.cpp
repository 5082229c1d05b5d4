// The program's side of the media player service: the main player on a
// simulated sound device, read and driven by playerctl on a private
// session bus, with the demo album's files and cover.

#include "app/MprisLink.h"
#include "app/Settings.h"
#include "platform/Paths.h"
#include "platform/sim/HeadlessBackend.h"
#include "platform/sim/WaveOutSim.h"

#include "../support/BusClient.h"
#include "../support/PrivateBus.h"
#include "../support/TestFolders.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace tolvo;
using namespace tolvo::test;

namespace {

namespace fs = std::filesystem;

const fs::path DemoFolder = fs::path(TOLVO_SOURCE_DIR) / "demo";

class MprisLinkTest : public ::testing::Test {
protected:
    MprisLinkTest()
        : bus_("mpris_link")
        , loop_(backend_)
        , link_(loop_, registry_, bus_.Address(), [this] { return player_.get(); })
    {
        loop_.CreateWindow(WindowOptions {}, [this](WindowHandle, uint32_t message, uintptr_t, intptr_t) {
            link_.AfterMessage(message);
            return intptr_t(0);
        });
    }
    ~MprisLinkTest() override
    {
        link_.Shutdown();
        player_.reset();
        ProgramSettings().MusicVolume = Settings {}.MusicVolume; // as the other tests expect it
    }

    void SetUp() override
    {
        ASSERT_FALSE(bus_.Address().empty()) << "dbus-daemon did not start";
        player_ = Player::Create(sound_);
        ASSERT_NE(player_, nullptr);
        player_->SetWindow(loop_.Window());
        Navigate({});
        link_.Start();
        ASSERT_NE(link_.Service(), nullptr);
    }

    // The navigation's steps on top of the play/pause toggle.
    void Navigate(MprisNavigation navigation)
    {
        navigation.togglePlayPause = [this] {
            ++toggles_;
            if (player_->GetState() == PlayerState::Playing)
                player_->Pause();
            else
                player_->Play();
        };
        link_.SetNavigation(std::move(navigation));
    }

    // Opens a demo file and lets the service see it.
    void Open(const char* name)
    {
        std::u16string device;
        ASSERT_TRUE(HostToDevicePath((DemoFolder / name).string(), device));
        ASSERT_EQ(player_->Open(device.c_str()), 1);
        PostMessage(loop_.Window(), WM_USER, 0, 0);
        loop_.PumpPending();
    }

    // playerctl's answer, the loop served while it runs.
    std::string Playerctl(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = { "playerctl", "--player=tolvo" };
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out;
        {
            ClientProcess client(bus_.Address(), argv);
            EXPECT_TRUE(client.ServeUntilEnd([this] { loop_.PumpPending(); })) << args[0];
            out = client.Output();
        }
        loop_.PumpPending();
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }

    // Asks until the answer is `wanted` (the player's own threads get there
    // in their time); the last answer.
    std::string PlayerctlUntil(const std::vector<std::string>& args, const std::string& wanted)
    {
        const auto end = std::chrono::steady_clock::now() + ClientPatience;
        std::string got;
        while ((got = Playerctl(args)) != wanted && std::chrono::steady_clock::now() < end) {}
        return got;
    }

    PrivateBus bus_;
    HeadlessBackend backend_;
    MessageLoop loop_;
    Registry registry_;
    SimWaveOutDevice sound_;
    std::unique_ptr<Player> player_;
    MprisLink link_;
    int toggles_ = 0;
};

TEST_F(MprisLinkTest, TheOpenFileIsTheTrackWithItsTagsFileAndCover)
{
    EXPECT_EQ(Playerctl({ "status" }), "Stopped");
    EXPECT_EQ(Playerctl({ "metadata" }), ""); // nothing open: no track
    Open("01 Morning Light.mp3");
    const std::string folder = FileUrl(DemoFolder.lexically_normal().string());
    const struct {
        const char* key;
        std::string value;
    } cases[] = {
        { "title", "Morning Light" },
        { "artist", "Tolvo Ensemble" },
        { "album", "Demo Album" },
        { "xesam:url", folder + "/01%20Morning%20Light.mp3" },
        { "mpris:artUrl", folder + "/cover.jpg" },
        { "mpris:length", std::to_string(int64_t { player_->GetDuration() } * 1000) },
    };
    for (const auto& c : cases)
        EXPECT_EQ(Playerctl({ "metadata", c.key }), c.value) << c.key;
    EXPECT_GT(player_->GetDuration(), 14000);
    const std::string first = Playerctl({ "metadata", "mpris:trackid" });

    Open("03 Evening.ogg"); // another track: another id, its own tags
    EXPECT_NE(Playerctl({ "metadata", "mpris:trackid" }), first);
    EXPECT_EQ(Playerctl({ "metadata", "xesam:url" }), folder + "/03%20Evening.ogg");
}

TEST_F(MprisLinkTest, PlayerctlPlaysPausesSeeksAndSetsTheVolume)
{
    Open("02 Harbour.mp3");
    EXPECT_EQ(Playerctl({ "play" }), "");
    EXPECT_EQ(PlayerctlUntil({ "status" }, "Playing"), "Playing");
    EXPECT_EQ(Playerctl({ "pause" }), "");
    EXPECT_EQ(player_->GetState(), PlayerState::Paused);
    EXPECT_EQ(Playerctl({ "status" }), "Paused");
    EXPECT_EQ(toggles_, 2);

    EXPECT_EQ(Playerctl({ "position", "5" }), "");
    EXPECT_EQ(player_->GetPosition(), 5000);
    EXPECT_EQ(Playerctl({ "position" }), "5.000000");

    EXPECT_EQ(Playerctl({ "volume", "0.5" }), "");
    EXPECT_EQ(PlayerctlUntil({ "volume" }, "0.501961"), "0.501961"); // 128 of 255
    EXPECT_EQ(player_->GetVolume(), 128);
    EXPECT_NE(registry_.Serialise().find("MusicVolume=dword:128"), std::string::npos) << registry_.Serialise();

    // Without navigation there is no next track; stop rewinds.
    EXPECT_EQ(Playerctl({ "next" }), "");
    EXPECT_EQ(Playerctl({ "stop" }), "");
    EXPECT_EQ(player_->GetState(), PlayerState::Stopped);
    EXPECT_EQ(player_->GetPosition(), 0);
    EXPECT_EQ(Playerctl({ "metadata", "title" }), "Harbour");
}

// A track that is starting is playing for the desktop: the controls must not
// flash "Paused" before its first sound.
TEST(MprisStatus, EachPlayerStateHasTheDesktopsWord)
{
    const struct {
        PlayerState state;
        MprisStatus status;
    } cases[] = {
        { PlayerState::Stopped, MprisStatus::Stopped },
        { PlayerState::Starting, MprisStatus::Playing },
        { PlayerState::Playing, MprisStatus::Playing },
        { PlayerState::Paused, MprisStatus::Paused },
    };
    for (const auto& c : cases)
        EXPECT_EQ(MprisStatusOf(c.state), c.status) << static_cast<int>(c.state);
}

// A seek that the screens make (not the bus) is announced too.
TEST_F(MprisLinkTest, SeeksOfTheScreensAreAnnounced)
{
    Open("02 Harbour.mp3");
    Playerctl({ "play" });
    ASSERT_EQ(PlayerctlUntil({ "status" }, "Playing"), "Playing");
    Playerctl({ "pause" });
    ClientProcess monitor(bus_.Address(),
        { "dbus-monitor", "--session", "--monitor",
            "type='signal',interface='org.mpris.MediaPlayer2.Player',member='Seeked'" });
    ASSERT_TRUE(monitor.WaitForOutput({ "member=NameLost" }));
    ASSERT_EQ(player_->SeekTo(9000), 1);
    PostMessage(loop_.Window(), WM_USER, 0, 0); // the message that made the screens seek
    loop_.PumpPending();
    const std::string landed = "int64 " + std::to_string(int64_t { player_->GetPosition() } * 1000);
    EXPECT_TRUE(monitor.WaitForOutput({ "member=Seeked", landed })) << monitor.Output();
    const std::string first = monitor.Output();
    PostMessage(loop_.Window(), WM_USER, 0, 0); // nothing moved: nothing more to say
    loop_.PumpPending();
    EXPECT_EQ(Playerctl({ "status" }), "Paused");
    EXPECT_EQ(monitor.Output(), first);
}

// Next and previous are offered while the navigation has somewhere to go;
// the cover is the one the screens show.
TEST_F(MprisLinkTest, TheNavigationDecidesWhatTheControlsOffer)
{
    bool playlist = false;
    bool coverShown = false;
    std::vector<std::string> steps;
    MprisNavigation navigation;
    navigation.next = [&] { steps.push_back("next"); };
    navigation.previous = [&] { steps.push_back("previous"); };
    navigation.canNavigate = [&] { return playlist; };
    navigation.coverShown = [&] { return coverShown; };
    navigation.quit = [&] { steps.push_back("quit"); };
    bool albumHasMusic = false;
    navigation.canPlay = [&] { return albumHasMusic; };
    Navigate(std::move(navigation));
    // Nothing open: play does something only when the album shown has music.
    Playerctl({ "play" });
    EXPECT_EQ(toggles_, 0);
    albumHasMusic = true;
    PostMessage(loop_.Window(), WM_USER, 0, 0); // the album was shown
    loop_.PumpPending();
    Playerctl({ "play" });
    EXPECT_EQ(toggles_, 1);
    Open("01 Morning Light.mp3");
    EXPECT_EQ(Playerctl({ "metadata", "mpris:artUrl" }), ""); // the music icon shows
    Playerctl({ "next" });
    EXPECT_TRUE(steps.empty());

    playlist = true;
    coverShown = true;
    PostMessage(loop_.Window(), WM_USER, 0, 0); // whatever the screens did
    loop_.PumpPending();
    const std::string cover = FileUrl((DemoFolder / "cover.jpg").lexically_normal().string());
    EXPECT_EQ(Playerctl({ "metadata", "mpris:artUrl" }), cover);
    Playerctl({ "next" });
    Playerctl({ "previous" });
    EXPECT_EQ(steps, (std::vector<std::string> { "next", "previous" }));
}

} // namespace
