// The whole program in this process, played by finger on the memory display
// and a virtual clock with the simulated sound device: the session a user
// has with an album, the end of a track, broken files, the keys and the
// commands from other programs. The default skin beside the tests is used.

#include "app/HeadlessRun.h"
#include "app/Send.h"
#include "platform/ControlSocket.h"
#include "platform/Keys.h"
#include "platform/Log.h"
#include "platform/Paths.h"

#include "../support/BusClient.h"
#include "../support/IcyStreamMaker.h"
#include "../support/LoopbackServer.h"
#include "../support/PrivateBus.h"
#include "../support/TestFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace tolvo;
namespace fs = std::filesystem;

namespace {

// MP3s of a tone, a short one (0.6 s, for the ends of tracks) and a long
// one (30 s, outlasting a test), made once per test program with sox and
// lame in a folder removed at exit.
enum class Length { Short, Long };

const fs::path& ToneMp3(Length length)
{
    struct Tones {
        Tones()
        {
            for (const Length kind : { Length::Short, Length::Long }) {
                const std::string name = kind == Length::Short ? "short" : "long";
                const fs::path wav = folder.Path() / (name + ".wav");
                const fs::path made = folder.Path() / (name + ".mp3");
                const std::string command = "sox -R -n -r 44100 -c 2 -b 16 '" + wav.string() + "' synth "
                    + (kind == Length::Short ? "0.6" : "30") + " sine 440 gain -6 && lame --quiet -b 64 '"
                    + wav.string() + "' '" + made.string() + "'";
                if (std::system((command + " >/dev/null 2>&1").c_str()) == 0)
                    (kind == Length::Short ? shortTone : longTone) = made;
            }
        }
        test::TempFolder folder { "playing_test_tone" };
        fs::path shortTone, longTone;
    };
    static const Tones tones;
    return length == Length::Short ? tones.shortTone : tones.longTone;
}

class PlayingTest : public ::testing::Test {
protected:
    PlayingTest() { environment_.Set("XDG_MUSIC_DIR", (root_ / "no-music").string()); }
    ~PlayingTest() override { run_.reset(); }

    // Music files are copies of a tone; "broken" ones hold no audio.
    enum class Kind { Short, Long, Broken };
    void Files(const std::string& folder, const std::vector<std::string>& names, Kind kind = Kind::Long)
    {
        const fs::path& tone = ToneMp3(kind == Kind::Short ? Length::Short : Length::Long);
        ASSERT_FALSE(tone.empty()) << "sox and lame make the test music";
        fs::create_directories(root_ / folder);
        for (const std::string& name : names) {
            if (kind != Kind::Broken)
                fs::copy_file(tone, root_ / folder / name, fs::copy_options::overwrite_existing);
            else
                std::ofstream(root_ / folder / name) << "no audio here";
        }
    }

    void Setting(const std::string& line)
    {
        fs::create_directories(root_ / "state");
        std::ofstream(root_ / "state" / "settings.ini", std::ios::app) << "[Software\\Drelm\\Tolvo]\n" << line << "\n";
    }

    HeadlessRun& Run(const std::string& album, bool withSocket = false, int32_t width = 240, int32_t height = 320)
    {
        HeadlessRunConfig config;
        config.panelWidth = width;
        config.panelHeight = height;
        config.folder = (root_ / album).string();
        config.programFolder = ProgramFolder();
        config.stateFolder = (root_ / "state").string();
        if (withSocket)
            config.controlSocket = (root_ / "ctl").string();
        config.mediaBus = mediaBus_;
        run_ = std::make_unique<HeadlessRun>(config);
        EXPECT_TRUE(run_->Start());
        run_->App().Titles().WaitUntilIdle();
        run_->RunFrames(3);
        return *run_;
    }

    Navigation& Nav() { return *run_->App().Navigator(); }
    NowPlayingScreen& Panel() { return *run_->App().NowPlaying(); }
    BrowseScreens& Screens() { return run_->Screens(); }
    const Layout& Lay() { return run_->App().ScreenLayout(); }
    std::string SavedSettings() { return run_->Settings().Serialise(); }

    // Album row r on the album screen (240 x 320).
    void TapAlbumRow(int32_t r) { run_->Tap(120, 50 + 28 * r + 14); }
    // Track row r on the list face.
    void TapTrackRow(int32_t r) { run_->Tap(120, Panel().trackListOffset + 43 + 32 + 28 * r + 14); }
    void TapControl(int32_t xPx, const Surface& image)
    {
        run_->Tap(xPx + image.Width() / 2, Lay().controlRowYPx + image.Height() / 2);
    }
    void TapForward() { TapControl(Lay().forwardXPx, run_->App().LoadedSkin().forward); }
    void TapBackward() { TapControl(Lay().backwardXPx, run_->App().LoadedSkin().backward); }
    void TapPlay() { TapControl(Lay().playXPx, run_->App().LoadedSkin().pause); }

    // What the decode thread does beside the test, with the clock held: the
    // program's messages are handled meanwhile. The wall-clock bound only
    // keeps a broken build from hanging; it decides nothing on a slow machine.
    template <typename Condition> bool WaitUntil(Condition condition)
    {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!condition() && std::chrono::steady_clock::now() < giveUp) {
            run_->App().Loop().PumpPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return condition();
    }

    // The decode thread works beside the test: let the clock run until the
    // condition holds (bounded; what is checked is the condition itself).
    template <typename Condition> bool RunUntil(Condition condition, int frames = 3000)
    {
        for (int k = 0; k < frames && !condition(); ++k) {
            run_->Advance(10);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return condition();
    }

    // Runs the clock while the track plays, never faster than the decode
    // thread fills the output: each 10 ms step waits (bounded) until half the
    // ring is queued, so the device hears audio on every step however loaded
    // the machine is.
    void AdvancePlaying(int64_t ms)
    {
        // The wall-clock bound only keeps a broken decoder from hanging the
        // test; it decides nothing on a slow machine.
        Player& player = *run_->App().MainPlayer();
        for (; ms > 0; ms -= 10) {
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (player.GetState() == PlayerState::Playing && std::chrono::steady_clock::now() < giveUp) {
                BufferStatus status;
                player.GetBufferStatus(status);
                if (status.outputCapacity > 0 && status.outputQueued * 2 >= status.outputCapacity)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            run_->Advance(std::min<int64_t>(ms, 10));
        }
    }

    // playerctl's answer while the program runs on (10 ms of its clock
    // every turn of the client's wait).
    std::string Playerctl(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = { "playerctl", "--player=tolvo" };
        argv.insert(argv.end(), args.begin(), args.end());
        test::ClientProcess client(mediaBus_, argv);
        EXPECT_TRUE(client.ServeUntilEnd([this] { run_->Advance(10); })) << args[0];
        std::string out = client.Output();
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }

    test::TempFolder root_ { "playing_test" };
    test::ScopedEnvironment environment_;
    std::string mediaBus_ = "none";
    std::unique_ptr<HeadlessRun> run_;
};

TEST_F(PlayingTest, AUserPlaysAnAlbumByFinger)
{
    Files("Album", { "01 One.mp3", "02 Two.mp3", "03 Three.mp3" });
    HeadlessRun& run = Run("Album");
    run.Sound().SetCapture(true);

    // A track tapped on the album screen plays, and its sound reaches the device.
    TapAlbumRow(0);
    ASSERT_EQ(Screens().state, ScreenState::NowPlaying);
    EXPECT_EQ(Nav().PlaylistIndex(), 0);
    EXPECT_EQ(Nav().TrackIndex(), 0);
    EXPECT_TRUE(Screens().playingOnce);
    std::u16string album;
    HostToDevicePath((root_ / "Album").string(), album);
    EXPECT_NE(SavedSettings().find("LastFolder=sz:" + ToUtf8(album)), std::string::npos);
    std::vector<uint8_t> pcm;
    ASSERT_TRUE(RunUntil([&] {
        const std::vector<uint8_t> more = run.Sound().TakeCaptured();
        pcm.insert(pcm.end(), more.begin(), more.end());
        return pcm.size() > 44100 * 4 / 2; // half a second of stereo
    }));
    EXPECT_TRUE(std::any_of(pcm.begin(), pcm.end(), [](uint8_t b) { return b != 0; }));

    // The corner button turns the card to the list; a tap on a row plays it.
    run.Tap(220, 25);
    ASSERT_TRUE(Panel().listFace);
    run.Press(120, 150); // a list shorter than the screen does not move under a fling
    for (int32_t y = 140; y > 60; y -= 20) {
        run.Advance(10);
        run.MoveTo(120, y);
    }
    run.Release(120, 60);
    run.RunFrames(5);
    EXPECT_EQ(Panel().trackListOffset, 0);
    TapTrackRow(2);
    EXPECT_EQ(Nav().PlaylistIndex(), 2);
    EXPECT_EQ(Panel().currentIndex, 2);

    // Forward on the last track starts the album again; backward on the
    // first track, early in it, stays there.
    TapForward();
    EXPECT_EQ(Nav().PlaylistIndex(), 0);
    TapBackward();
    EXPECT_EQ(Nav().PlaylistIndex(), 0);

    // Pause and resume with the middle button.
    ASSERT_TRUE(RunUntil([&] { return run.App().MainPlayer()->GetState() == PlayerState::Playing; }));
    TapPlay();
    EXPECT_TRUE(Panel().view.pausedByUser);
    EXPECT_EQ(run.App().MainPlayer()->GetState(), PlayerState::Paused);
    EXPECT_FALSE(run.App().Loop().TimerRunning(run.App().MainWindow(), PositionTimer));
    TapControl(Lay().playXPx, run.App().LoadedSkin().play);
    EXPECT_FALSE(Panel().view.pausedByUser);
    EXPECT_TRUE(run.App().Loop().TimerRunning(run.App().MainWindow(), PositionTimer));

    // Back to the cover, the overlay, shuffle and repeat on (and kept).
    run.Tap(220, 25);
    ASSERT_FALSE(Panel().listFace);
    run.Tap(120, 150);
    EXPECT_TRUE(Panel().overlayWanted);
    run.RunFrames(6);
    run.Tap(Lay().shuffleXPx + 5, Lay().switchYPx + 5);
    run.Tap(Lay().repeatXPx + 5, Lay().switchYPx + 5);
    EXPECT_TRUE(Panel().view.playShuffle);
    EXPECT_TRUE(Panel().view.repeatAlbum);
    EXPECT_NE(SavedSettings().find("PlayShuffle=dword:1"), std::string::npos);
    EXPECT_NE(SavedSettings().find("RepeatAlbum=dword:1"), std::string::npos);

    // The volume knob dragged to either end; the volume is kept on release.
    for (const auto& [to, volume] : { std::pair { 239, 255u }, std::pair { -20, 0u }, std::pair { 120, 127u } }) {
        const int32_t knob = Panel().KnobX() + 2;
        const int32_t y = Lay().volumeKnobY + 2;
        run.Press(knob, y);
        run.MoveTo(to, y);
        run.RunFrames(1);
        run.Release(to, y);
        EXPECT_EQ(Panel().view.volume, volume) << to;
        EXPECT_EQ(static_cast<uint32_t>(run.App().MainPlayer()->GetVolume()), volume) << to;
        EXPECT_NE(SavedSettings().find("MusicVolume=dword:" + std::to_string(volume)), std::string::npos) << to;
    }

    // Back to the album, Quit, OK: the program ends.
    run.Tap(15, 25);
    ASSERT_EQ(Screens().state, ScreenState::Album);
    run.Tap(Lay().rightButtonX + 10, Lay().buttonRowY + 10);
    ASSERT_EQ(Screens().quitDialog, QuitDialogShown);
    run.Tap(Lay().dialogLeftX + 10, Lay().buttonRowY + 10);
    run.RunFrames(1);
    EXPECT_TRUE(run.App().Loop().QuitReceived());
}

// Every row of the album screen and of the list face plays when it is
// tapped anywhere on it, its first and last pixels too; and the last of 8
// rows, which stands under the button bar at 480 x 640, is scrolled into
// view and tapped.
TEST_F(PlayingTest, EveryRowPlaysWhereItIsDrawnToTheLastOne)
{
    std::vector<std::string> names;
    for (int k = 1; k <= 8; ++k)
        names.push_back("0" + std::to_string(k) + ".mp3");
    Files("Album", names);
    HeadlessRun& run = Run("Album", false, 480, 640);
    const int32_t bar = Lay().controlBarY * 2;
    const auto pixelsOfRow = [](const ListGeometry& rows, int32_t k, int32_t offset) {
        const int32_t top = rows.RowTopPx(k, offset);
        return std::vector<int32_t> { top, top + 2, top + rows.rowHeightPx - 3, top + rows.rowHeightPx - 1 };
    };
    const auto backToAlbum = [&] {
        run.Tap(15 * 2, 25 * 2);
        ASSERT_EQ(Screens().state, ScreenState::Album);
    };

    // The album screen at rest shows rows 0..6 whole; each of their edges plays that row.
    ASSERT_LT(Screens().library.ScrollLimit, 0);
    for (int32_t k = 0; k < 7; ++k) {
        for (const int32_t y : pixelsOfRow(Screens().AlbumGeometry(), k, 0)) {
            ASSERT_LE(y, bar);
            run.Tap(240, y);
            ASSERT_EQ(Screens().state, ScreenState::NowPlaying) << k << " " << y;
            EXPECT_EQ(Nav().PlaylistIndex(), k) << y;
            backToAlbum();
        }
    }
    // The last row: dragged up as far as the list goes, it stands above the bar.
    run.Press(240, 400);
    for (int32_t y = 380; y >= 200; y -= 20) {
        run.Advance(20);
        run.MoveTo(240, y);
    }
    run.Advance(300);
    run.Release(240, 200);
    run.RunFrames(40);
    const int32_t limit = Screens().library.ScrollLimit;
    ASSERT_EQ(Screens().library.ScrollOffset, limit);
    EXPECT_LE(Screens().AlbumGeometry().RowTopPx(8, limit), bar);
    for (const int32_t y : pixelsOfRow(Screens().AlbumGeometry(), 7, limit)) {
        Screens().library.ScrollOffset = limit;
        run.Tap(240, y);
        ASSERT_EQ(Screens().state, ScreenState::NowPlaying) << y;
        EXPECT_EQ(Nav().PlaylistIndex(), 7) << y;
        backToAlbum();
    }

    // The list face opens with the track that plays (the last) in view.
    Screens().library.ScrollOffset = limit;
    run.Tap(240, Screens().AlbumGeometry().RowTopPx(7, limit) + 10);
    ASSERT_EQ(Nav().PlaylistIndex(), 7);
    run.Tap(460, 40);
    ASSERT_TRUE(Panel().listFace);
    const ListGeometry tracks = Panel().TrackRows(Panel().TrackCount());
    ASSERT_EQ(tracks.count, 8);
    EXPECT_LE(tracks.RowTopPx(8, Panel().trackListOffset), bar);
    EXPECT_EQ(Panel().trackListOffset, Screens().library.TrackListLimit);
    // Each row where it shows whole: with the list at the top, else at its end.
    for (int32_t k = 0; k < 8; ++k) {
        const int32_t offset = tracks.RowTopPx(k + 1, 0) <= bar ? 0 : Screens().library.TrackListLimit;
        for (const int32_t y : pixelsOfRow(tracks, k, offset)) {
            ASSERT_GE(y, tracks.firstRowTopPx);
            ASSERT_LT(y, bar);
            Panel().trackListOffset = offset;
            run.Tap(240, y);
            EXPECT_EQ(Nav().TrackIndex(), k) << y;
        }
    }
}

// The overlay's progress bar seeks: the times follow the finger while it
// drags, and letting go seeks once to the position under it, which is then
// what the device hears (the track is silent for its first 15 s and a tone
// after them).
TEST_F(PlayingTest, DraggingTheProgressBarSeeksWhereTheFingerLetsGo)
{
    fs::create_directories(root_ / "Album");
    const fs::path wav = root_ / "half.wav";
    const fs::path mp3 = root_ / "Album" / "half.mp3";
    const std::string make = "sox -R -n -r 44100 -c 2 -b 16 '" + wav.string() + "' synth 15 sine 440 gain -6 pad 15@0"
        + " && lame --quiet -b 64 '" + wav.string() + "' '" + mp3.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0) << "sox and lame make the test music";
    HeadlessRun& run = Run("Album");
    TapAlbumRow(0);
    Player& player = *run.App().MainPlayer();
    ASSERT_TRUE(RunUntil([&] { return player.GetState() == PlayerState::Playing; }));
    run.Tap(120, 150); // the overlay
    run.RunFrames(6);
    ASSERT_TRUE(Panel().overlayWanted);
    const int32_t duration = player.GetDuration();
    ASSERT_NEAR(duration, 30000, 100);
    const Layout& layout = Lay();
    const int32_t y = layout.progressBarY + 1;
    const int32_t from = layout.progressBarX + 10;
    const int32_t to = layout.progressBarX + 70;

    run.Press(from, y);
    EXPECT_TRUE(Panel().pressed.seek);
    for (int32_t x = from; x <= to; x += 10) {
        run.Advance(20);
        run.MoveTo(x, y);
        EXPECT_TRUE(Panel().SeekPreviewShown());
    }
    run.RunFrames(20); // a second and more: the position timer does not move the times back
    EXPECT_TRUE(Panel().SeekPreviewShown());
    EXPECT_LT(player.GetPosition(), 5000); // nothing sought while the finger is down
    run.Release(to, y);
    EXPECT_FALSE(Panel().SeekPreviewShown());
    const int32_t under = Panel().SeekPositionMs(to, duration);
    EXPECT_GT(under, 15500);
    EXPECT_NEAR(player.GetPosition(), under, 100);
    EXPECT_EQ(Panel().view.positionSeconds, player.GetPosition() / 1000);

    // What the device plays from there is the tone of the second half.
    run.Sound().SetCapture(true);
    std::vector<uint8_t> pcm;
    ASSERT_TRUE(RunUntil([&] {
        const std::vector<uint8_t> more = run.Sound().TakeCaptured();
        pcm.insert(pcm.end(), more.begin(), more.end());
        return pcm.size() > 44100 * 4 / 4;
    }));
    EXPECT_TRUE(std::any_of(pcm.begin(), pcm.end(), [](uint8_t b) { return b != 0; }));
}

// Slides and flips run on the frames of the drawing timer, not by waiting on
// the main thread: a finger that comes down while one is on its way is
// handled at once, on the screen the transition leads to.
TEST_F(PlayingTest, InputDuringASlideOrAFlipIsHandled)
{
    Files("Album", { "01 One.mp3", "02 Two.mp3", "03 Three.mp3" });
    HeadlessRun& run = Run("Album");
    TapAlbumRow(0);
    ASSERT_TRUE(Screens().Sliding()); // the slide to the now-playing screen has only begun
    ASSERT_EQ(Screens().state, ScreenState::NowPlaying);
    // The track starts while the slide is still on its way.
    ASSERT_TRUE(WaitUntil([&] { return run.App().MainPlayer()->GetState() == PlayerState::Playing; }));
    ASSERT_TRUE(Screens().Sliding());
    TapPlay();
    EXPECT_TRUE(Panel().view.pausedByUser);
    run.RunFrames(4);
    EXPECT_FALSE(Screens().Sliding());

    run.Tap(220, 25); // the card turns to the list
    ASSERT_TRUE(Panel().Flipping());
    ASSERT_TRUE(Panel().listFace);
    TapTrackRow(2);
    EXPECT_EQ(Nav().TrackIndex(), 2);
    run.RunFrames(6);
    EXPECT_FALSE(Panel().Flipping());
}

// The desktop's controls on a session bus: they see the album that plays
// and every change of track, however it came, and they play, pause, skip,
// seek and quit as the player's own buttons do.
TEST_F(PlayingTest, DesktopControlsFollowAndDriveTheAlbum)
{
    test::PrivateBus bus("playing_test_bus");
    ASSERT_FALSE(bus.Address().empty());
    mediaBus_ = bus.Address();
    Files("Album", { "1.mp3", "2.mp3", "3.mp3" });
    HeadlessRun& run = Run("Album");
    test::ClientProcess monitor(
        bus.Address(), { "dbus-monitor", "--session", "--monitor", "type='signal',path='/org/mpris/MediaPlayer2'" });
    ASSERT_TRUE(monitor.WaitForOutput({ "member=NameLost" }));
    EXPECT_EQ(Playerctl({ "status" }), "Stopped");
    EXPECT_EQ(Playerctl({ "next" }), ""); // nothing to skip to yet
    EXPECT_FALSE(Nav().HasPlaylist());

    const std::string album = FileUrl(fs::path(root_ / "Album").lexically_normal().string());
    // Play on a fresh start plays the album shown from its first track.
    EXPECT_EQ(Playerctl({ "play" }), "");
    ASSERT_TRUE(RunUntil([&] { return run.App().MainPlayer()->GetState() == PlayerState::Playing; }));
    EXPECT_EQ(Nav().PlaylistIndex(), 0);
    EXPECT_TRUE(RunUntil([&] { return run.Sound().Position() > 0; })); // heard
    EXPECT_EQ(Screens().state, ScreenState::Album);
    TapAlbumRow(0); // to the now-playing screen, whose buttons follow
    ASSERT_TRUE(RunUntil([&] { return run.App().MainPlayer()->GetState() == PlayerState::Playing; }));
    EXPECT_EQ(Playerctl({ "status" }), "Playing");
    EXPECT_EQ(Playerctl({ "metadata", "title" }), "1"); // no tags: the file's name
    EXPECT_EQ(Playerctl({ "metadata", "xesam:url" }), album + "/1.mp3");
    EXPECT_TRUE(monitor.WaitForOutput({ "string \"Metadata\"", album + "/1.mp3" })) << monitor.Output();

    EXPECT_EQ(Playerctl({ "next" }), "");
    EXPECT_EQ(Nav().PlaylistIndex(), 1);
    EXPECT_EQ(Playerctl({ "metadata", "title" }), "2");
    EXPECT_TRUE(monitor.WaitForOutput({ album + "/2.mp3" })) << monitor.Output();
    TapForward(); // the screen's own button: the controls hear of it too
    EXPECT_EQ(Nav().PlaylistIndex(), 2);
    EXPECT_TRUE(monitor.WaitForOutput({ album + "/3.mp3" })) << monitor.Output();

    EXPECT_EQ(Playerctl({ "pause" }), "");
    EXPECT_EQ(run.App().MainPlayer()->GetState(), PlayerState::Paused);
    EXPECT_EQ(Playerctl({ "status" }), "Paused");
    EXPECT_EQ(Playerctl({ "position", "10" }), "");
    const int32_t landed = run.App().MainPlayer()->GetPosition(); // an MP3 seek lands on a frame
    EXPECT_NEAR(landed, 10000, 30);
    EXPECT_TRUE(monitor.WaitForOutput({ "member=Seeked", "int64 " + std::to_string(int64_t { landed } * 1000) }))
        << monitor.Output();
    EXPECT_EQ(Playerctl({ "play-pause" }), "");
    EXPECT_EQ(Playerctl({ "status" }), "Playing");
    EXPECT_EQ(Playerctl({ "previous" }), ""); // 10 s in: the track starts again
    EXPECT_EQ(Nav().PlaylistIndex(), 2);
    EXPECT_LT(run.App().MainPlayer()->GetPosition(), 2000);

    EXPECT_EQ(Playerctl({ "shuffle", "On" }), "");
    EXPECT_TRUE(RunUntil([&] { return SavedSettings().find("PlayShuffle=dword:1") != std::string::npos; }));
    EXPECT_TRUE(Panel().view.playShuffle); // the screen's switch and the next track follow
    EXPECT_EQ(Playerctl({ "loop", "Playlist" }), "");
    EXPECT_TRUE(Panel().view.repeatAlbum);
    test::ClientProcess quit(bus.Address(),
        { "dbus-send", "--session", "--print-reply", "--dest=org.mpris.MediaPlayer2.tolvo", "/org/mpris/MediaPlayer2",
            "org.mpris.MediaPlayer2.Quit" });
    EXPECT_TRUE(quit.ServeUntilEnd([&] { run.Advance(10); }));
    EXPECT_EQ(quit.Status(), 0);
    EXPECT_TRUE(RunUntil([&] { return run.App().Loop().QuitReceived(); }));
}

// A user who quits mid-track finds it again at the next start: the same
// track on the now-playing screen at the same position, paused, and play
// goes on from there. A file changed in between is not resumed.
TEST_F(PlayingTest, TheNextStartResumesTheTrackPausedWhereItStood)
{
    Files("Album", { "1.mp3", "2.mp3", "3.mp3" });
    HeadlessRun* run = &Run("Album");
    TapAlbumRow(1);
    ASSERT_TRUE(RunUntil([&] { return run->App().MainPlayer()->GetState() == PlayerState::Playing; }));
    ASSERT_EQ(run->App().MainPlayer()->SeekTo(12000), 1);
    ASSERT_TRUE(RunUntil([&] { return run->App().MainPlayer()->GetPosition() > 12500; }));
    const int32_t stoppedAt = run->App().MainPlayer()->GetPosition();
    run_.reset(); // the program ends

    run = &Run("Album");
    Player& player = *run->App().MainPlayer();
    EXPECT_EQ(Screens().state, ScreenState::NowPlaying);
    EXPECT_EQ(Nav().PlaylistIndex(), 1);
    EXPECT_TRUE(player.GetPath().ends_with(u"\\2.mp3")) << ToUtf8(player.GetPath());
    EXPECT_NE(player.GetState(), PlayerState::Playing);
    EXPECT_TRUE(Panel().view.pausedByUser);
    EXPECT_NEAR(player.GetPosition(), stoppedAt, 30); // an MP3 seek lands on a frame
    EXPECT_EQ(Panel().view.positionSeconds, player.GetPosition() / 1000);
    // The first frame has the play button (the track is paused), not pause:
    // where the two pictures differ, the screen is nearer to play's.
    const Surface& play = run->App().LoadedSkin().play;
    const Surface& pause = run->App().LoadedSkin().pause;
    const auto distance = [](Pixel a, Pixel b) {
        return std::abs((a >> 11) - (b >> 11)) + std::abs(((a >> 5) & 63) - ((b >> 5) & 63))
            + std::abs((a & 31) - (b & 31));
    };
    int32_t nearerPlay = 0;
    int32_t nearerPause = 0;
    for (int32_t y = 0; y < std::min(play.Height(), pause.Height()); ++y)
        for (int32_t x = 0; x < std::min(play.Width(), pause.Width()); ++x) {
            const Pixel seen = run->ScreenPixel(Lay().playXPx + x, Lay().controlRowYPx + y);
            const int toPlay = distance(seen, play.At(x, y));
            const int toPause = distance(seen, pause.At(x, y));
            nearerPlay += toPlay < toPause;
            nearerPause += toPause < toPlay;
        }
    EXPECT_GT(nearerPlay, 10 * nearerPause) << nearerPlay << " " << nearerPause;
    TapPlay();
    ASSERT_TRUE(RunUntil([&] { return player.GetState() == PlayerState::Playing; }));
    ASSERT_TRUE(RunUntil([&] { return player.GetPosition() > stoppedAt + 200; }));
    EXPECT_LT(player.GetPosition(), stoppedAt + 5000);
    run_.reset();

    std::ofstream(root_ / "Album" / "2.mp3", std::ios::app) << "changed";
    Run("Album");
    EXPECT_EQ(Screens().state, ScreenState::Album);
    EXPECT_EQ(run_->App().MainPlayer()->GetKind(), SourceKind::None);
}

// A kill keeps nothing but what is on disk: the resume point found there
// is at most 30 s behind the music, and exact for a paused track.
TEST_F(PlayingTest, AKilledPlayerResumesWithinThirtySecondsOfWhereItStood)
{
    Files("Album", { "1.mp3", "2.mp3" });
    const fs::path settings = root_ / "state" / "settings.ini";
    const auto killAndStartAgain = [&] {
        const std::string onDisk = test::ReadAll(settings);
        run_.reset(); // an orderly end would store the point: what it wrote is thrown away
        std::ofstream(settings, std::ios::trunc) << onDisk;
        return &Run("Album");
    };
    HeadlessRun* run = &Run("Album");
    TapAlbumRow(1);
    ASSERT_TRUE(RunUntil([&] { return run->App().MainPlayer()->GetState() == PlayerState::Playing; }));
    AdvancePlaying(15000);
    ASSERT_EQ(run->App().MainPlayer()->SeekTo(1000), 1); // stays inside the 30 s tone
    AdvancePlaying(16000);
    const int32_t playingAt = run->App().MainPlayer()->GetPosition();
    ASSERT_GT(playingAt, 15000);
    run = killAndStartAgain();
    Player* player = run->App().MainPlayer();
    EXPECT_TRUE(player->GetPath().ends_with(u"\\2.mp3")) << ToUtf8(player->GetPath());
    EXPECT_GT(player->GetPosition(), 1000); // stored while it played, not only when it began
    EXPECT_LE(player->GetPosition(), playingAt);
    EXPECT_LT(playingAt - player->GetPosition(), 30000);

    TapPlay();
    ASSERT_TRUE(RunUntil([&] { return player->GetState() == PlayerState::Playing; }));
    AdvancePlaying(3000);
    TapPlay(); // paused: stored at once
    ASSERT_EQ(player->GetState(), PlayerState::Paused);
    const int32_t pausedAt = player->GetPosition();
    run = killAndStartAgain();
    EXPECT_NEAR(run->App().MainPlayer()->GetPosition(), pausedAt, 30); // an MP3 seek lands on a frame
}

// Forward with shuffle on plays the album's four tracks once each before any
// again; backward retraces them; switching shuffle off keeps the track.
TEST_F(PlayingTest, ShufflePlaysEveryTrackOnceARound)
{
    Files("Album/A", { "1.mp3", "2.mp3" });
    Files("Album/B", { "3.mp3", "4.mp3" });
    Setting("PlayShuffle=dword:1");
    HeadlessRun& run = Run("Album");
    TapAlbumRow(2);
    std::vector<int32_t> played = { Nav().PlaylistIndex() };
    for (int k = 0; k < 7; ++k) {
        TapForward();
        played.push_back(Nav().PlaylistIndex());
        // The track that plays is the entry the cursor names, in its folder's list.
        EXPECT_EQ(run.App().MainPlayer()->GetPath(), Screens().library.Playlist[static_cast<size_t>(played.back())]);
        EXPECT_EQ(Screens().library.TrackList[static_cast<size_t>(Nav().TrackIndex())],
            Screens().library.Playlist[static_cast<size_t>(played.back())]);
    }
    for (const size_t from : { size_t { 0 }, size_t { 4 } }) {
        std::vector<int32_t> round(
            played.begin() + static_cast<std::ptrdiff_t>(from), played.begin() + static_cast<std::ptrdiff_t>(from + 4));
        std::sort(round.begin(), round.end());
        EXPECT_EQ(round, (std::vector<int32_t> { 0, 1, 2, 3 })) << ::testing::PrintToString(played);
    }
    EXPECT_NE(played[4], played[3]);
    for (size_t k = played.size() - 1; k > 0; --k) {
        TapBackward(); // within the first seconds of a track: the one before it
        EXPECT_EQ(Nav().PlaylistIndex(), played[k - 1]);
    }
    TapBackward();
    EXPECT_EQ(Nav().PlaylistIndex(), played[0]); // the first played: nothing before it

    const std::u16string path = run.App().MainPlayer()->GetPath();
    Nav().SetShuffle(false);
    EXPECT_EQ(run.App().MainPlayer()->GetPath(), path);
    TapForward();
    EXPECT_EQ(Nav().PlaylistIndex(), (played[0] + 1) % 4); // in album order again

    // With repeat, shuffle stays inside the folder that plays.
    Nav().SetRepeat(true);
    Nav().SetShuffle(true);
    const int32_t folderStart = Nav().PlaylistIndex() - Nav().TrackIndex();
    played[0] = Nav().PlaylistIndex();
    for (int k = 0; k < 6; ++k) {
        TapForward();
        EXPECT_GE(Nav().PlaylistIndex(), folderStart);
        EXPECT_LT(Nav().PlaylistIndex(), folderStart + 2);
        EXPECT_NE(Nav().PlaylistIndex(), played[0]) << "two in a row of a two-track folder";
        played[0] = Nav().PlaylistIndex();
    }
}

// Names from old cards, zips and other systems are not UTF-8: every file is
// listed (read as Latin-1, or with U+FFFD for a byte that reads as nothing)
// and plays from its own name.
TEST_F(PlayingTest, FilesWhoseNamesAreNotUtf8AreListedAndPlay)
{
    const std::vector<std::string> names = { "01 Caf\xe9.mp3",
        "02 Gr\xfc\xdf"
        "e.mp3",
        "03 \xc5ngstr\xf6m.mp3",
        "04 Se\xf1"
        "or.mp3",
        "05 na\xef"
        "ve.mp3",
        "06 bad \x81"
        " byte.mp3",
        "07 \xc3\xa9 and \xff.mp3", "08 plain.mp3" };
    Files("Latin", names);
    Files("Latin/Ch\xe2"
          "teau",
        { "09 inside.mp3" });
    HeadlessRun& run = Run("Latin");
    ASSERT_EQ(Screens().library.AlbumCount(), 9);
    run.RunFrames(3);
    EXPECT_EQ(run.SaveScreen((fs::path(TOLVO_BIN_DIR) / "album-latin1-names.png").string()), 1);
    Player& player = *run.App().MainPlayer();
    for (int32_t row = 0; row < 9; ++row) {
        SCOPED_TRACE(row);
        Nav().PlayFromAlbum(row);
        ASSERT_TRUE(RunUntil([&] { return player.GetState() == PlayerState::Playing; }));
        std::string host;
        ASSERT_TRUE(DeviceToHostPath(player.GetPath(), host));
        EXPECT_TRUE(fs::is_regular_file(host)) << host;
    }
    // The first is shown as Latin-1 reads it.
    EXPECT_EQ(ShownText(DerivedTitle(Screens().library.AlbumList[0])), u"01 Caf\u00E9");
    EXPECT_EQ(ShownText(DerivedTitle(Screens().library.AlbumList[5])), u"06 bad \uFFFD byte");
}

// A station playlist in the folder is a row of the album: a tap plays the
// station on the now-playing screen with its name and title, the time runs
// and nothing seeks; forward and backward go to the rows beside it.
TEST_F(PlayingTest, AStationRowPlaysItsStream)
{
    const std::string tone = test::ReadAll(ToneMp3(Length::Long));
    const std::vector<uint8_t> mp3(tone.begin(), tone.end());
    ASSERT_FALSE(mp3.empty());
    const std::vector<uint8_t> body
        = test::IcyBody(mp3, 8000, { test::MetadataBlock(test::StreamTitleText("Artist - Song")) });
    test::LoopbackServer server([&](test::LoopbackServer::Connection& c) {
        if (c.ReadRequest().empty())
            return;
        c.Send("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nicy-metaint:8000\r\nicy-name: Loop FM\r\n\r\n");
        c.Send(body);
        c.Stall(); // on the air until the test ends
    });
    test::PrivateBus bus("playing_test_radio_bus");
    ASSERT_FALSE(bus.Address().empty());
    mediaBus_ = bus.Address();
    Files("Radio", { "1.mp3", "3.mp3" });
    std::ofstream(root_ / "Radio" / "2 Loop.pls")
        << "[playlist]\nNumberOfEntries=1\nFile1=" << server.Url("/live") << "\n";
    HeadlessRun& run = Run("Radio");
    ASSERT_EQ(Screens().library.AlbumCount(), 3);
    Player& player = *run.App().MainPlayer();
    TapAlbumRow(1);
    ASSERT_TRUE(RunUntil([&] { return player.GetState() == PlayerState::Playing; }));
    EXPECT_EQ(player.GetKind(), SourceKind::Stream);
    ASSERT_TRUE(RunUntil([&] { return Panel().InfoLine(1) == u"Artist - Song"; })) << ToUtf8(Panel().InfoLine(1));
    EXPECT_EQ(Panel().InfoLine(0), u"Loop FM");
    AdvancePlaying(3000);
    EXPECT_GE(Panel().view.positionSeconds, 2); // the elapsed time runs
    EXPECT_TRUE(Panel().view.live);
    EXPECT_EQ(player.SeekTo(1000), 0);
    EXPECT_EQ(Nav().StallCount(), 0);
    // The desktop controls see the station and its title.
    EXPECT_EQ(Playerctl({ "metadata", "title" }), "Artist - Song");
    EXPECT_EQ(Playerctl({ "metadata", "album" }), "Loop FM");
    EXPECT_EQ(Playerctl({ "metadata", "xesam:url" }), server.Url("/live"));
    run.Tap(120, 150); // the overlay with the times
    run.RunFrames(8);
    EXPECT_EQ(run.SaveScreen((fs::path(TOLVO_BIN_DIR) / "station-playing.png").string()), 1);

    TapForward();
    EXPECT_EQ(Nav().PlaylistIndex(), 2);
    EXPECT_EQ(player.GetKind(), SourceKind::Mp3);
    EXPECT_FALSE(Panel().view.live);
    TapBackward(); // at once: the row before, the station again
    EXPECT_EQ(Nav().PlaylistIndex(), 1);
    EXPECT_EQ(player.GetKind(), SourceKind::Stream);
    run_.reset();
    server.Shutdown();
}

TEST_F(PlayingTest, TheEndOfATrackMovesOn)
{
    // Folder A's two tracks, then folder B's one; the last track of A ends.
    struct Case {
        bool repeat;
        int32_t startRow;
        int32_t nextIndex;
    };
    const Case cases[] = {
        { false, 1, 2 }, // into the next folder
        { true, 1, 0 }, // repeat: the first track of the same folder
        { false, 2, 0 }, // the last track of the album: its first
        { true, 2, 2 }, // repeat on the album's last track: its folder's first (itself)
    };
    Files("Album/A", { "1.mp3", "2.mp3" }, Kind::Short);
    Files("Album/B", { "3.mp3" }, Kind::Short);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.repeat) + " " + std::to_string(c.startRow));
        fs::remove_all(root_ / "state");
        if (c.repeat)
            Setting("RepeatAlbum=dword:1");
        HeadlessRun& run = Run("Album");
        TapAlbumRow(c.startRow);
        ASSERT_EQ(Nav().PlaylistIndex(), c.startRow);
        // The track plays to its end and the next one starts.
        const PathList& playlist = run.Screens().library.Playlist;
        ASSERT_TRUE(RunUntil([&] { return run.App().MainPlayer()->GetState() == PlayerState::Playing; }));
        ASSERT_TRUE(RunUntil([&] { return run.Sound().OpenCalls() > 1; }));
        EXPECT_EQ(Nav().PlaylistIndex(), c.nextIndex) << ToUtf8(playlist[static_cast<size_t>(Nav().PlaylistIndex())]);
        EXPECT_EQ(Nav().TrackIndex(), c.nextIndex == 2 ? 0 : c.nextIndex);
        run_.reset();
    }
}

// A file that cannot play is said (a notice on the now-playing screen for
// two seconds, a log line naming it and why) and passed at once, in the
// direction the user was going; a folder of nothing else is tried once.
TEST_F(PlayingTest, FilesThatCannotPlayAreSaidAndPassedAtOnce)
{
    const fs::path logPath = root_ / "tolvo.log";
    LogSession log(logPath.string());
    Files("Album", { "1.mp3", "3.mp3" });
    Files("Album", { "2.mp3" }, Kind::Broken);
    HeadlessRun& run = Run("Album");
    Player& player = *run.App().MainPlayer();
    TapAlbumRow(1);
    // The next track is heard within half a second of the tap.
    int64_t waitedMs = 0;
    for (; waitedMs < 500 && run.Sound().Position() == 0; waitedMs += 10)
        AdvancePlaying(10);
    EXPECT_LT(waitedMs, 500);
    EXPECT_EQ(Nav().PlaylistIndex(), 2);
    EXPECT_TRUE(player.GetPath().ends_with(u"\\3.mp3"));
    EXPECT_TRUE(Panel().NoticeShown());
    run.RunFrames(2);
    EXPECT_EQ(run.SaveScreen((fs::path(TOLVO_BIN_DIR) / "notice-damaged-file.png").string()), 1);
    // The notice's band lies over the middle of the screen: dark, with text.
    int32_t light = 0;
    const int32_t middle = (Lay().headerHeightPx + Lay().controlRowYPx) / 2;
    for (int32_t x = 0; x < run.ScreenWidth(); ++x)
        light += run.ScreenPixel(x, middle) > 0x8410;
    EXPECT_GT(light, 10);
    EXPECT_NE(
        test::ReadLogText(logPath).find("cannot play (not a format the player knows, or damaged): "), std::string::npos)
        << test::ReadLogText(logPath);
    EXPECT_NE(test::ReadLogText(logPath).find("\\2.mp3\r\n"), std::string::npos) << test::ReadLogText(logPath);
    run.Advance(1500);
    EXPECT_TRUE(Panel().NoticeShown());
    run.Advance(600);
    EXPECT_FALSE(Panel().NoticeShown());

    ASSERT_EQ(player.SeekTo(0), 1);
    TapBackward(); // within the first seconds: back, past the damaged file to the first
    EXPECT_EQ(Nav().PlaylistIndex(), 0);
    EXPECT_TRUE(player.GetPath().ends_with(u"\\1.mp3"));
    run_.reset();

    // Nothing but damaged files: each is tried once, then the walk stops.
    Files("Broken", { "a.mp3", "b.mp3", "c.mp3" }, Kind::Broken);
    HeadlessRun& broken = Run("Broken");
    TapAlbumRow(0);
    broken.Advance(100);
    EXPECT_EQ(Nav().PlaylistIndex(), 2);
    broken.Advance(10000);
    EXPECT_EQ(Nav().PlaylistIndex(), 2);
    EXPECT_EQ(broken.App().MainPlayer()->GetKind(), SourceKind::None);
    EXPECT_EQ(broken.Sound().OpenCalls(), 0);
}

// Without a sound device the track stays, paused, and the screen and stderr
// say why; the album is not walked.
TEST_F(PlayingTest, WithoutASoundDeviceTheTrackStaysAndTheUserIsTold)
{
    Files("Album", { "1 \x1b[2J\x1b]0;x\x07.mp3", "2.mp3" }); // a name that would be control codes on a terminal
    HeadlessRun& run = Run("Album");
    run.Sound().SetDeviceCount(0);
    testing::internal::CaptureStderr();
    TapAlbumRow(0);
    ASSERT_TRUE(RunUntil([&] { return Panel().NoticeShown(); }));
    run.Advance(10000);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Nav().PlaylistIndex(), 0);
    EXPECT_TRUE(Panel().view.pausedByUser);
    EXPECT_FALSE(run.App().Loop().TimerRunning(run.App().MainWindow(), PositionTimer));
    EXPECT_EQ(said.find("tolvo: no sound device: "), 0u) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_TRUE(std::none_of(said.begin(), said.end() - 1, [](char c) { return c >= 0 && c < 0x20; })) << said;
    // A device again: play goes on with the same track.
    run.Sound().SetDeviceCount(1);
    TapPlay();
    ASSERT_TRUE(RunUntil([&] { return run.App().MainPlayer()->GetState() == PlayerState::Playing; }));
    EXPECT_EQ(Nav().PlaylistIndex(), 0);
}

TEST_F(PlayingTest, KeysOfTheDeviceAndTheDesktop)
{
    Files("Album/A", { "1.mp3", "2.mp3" });
    Files("Album/B", { "3.mp3", "4.mp3" });
    HeadlessRun& run = Run("Album");
    // Keys on the album screen that only play on the now-playing screen do nothing.
    run.Key(VK_RIGHT);
    EXPECT_FALSE(Nav().HasPlaylist());
    // Space on a fresh start plays the album shown from its first track; the
    // screen stays.
    run.Key(VK_SPACE);
    EXPECT_EQ(Nav().PlaylistIndex(), 0);
    EXPECT_FALSE(Panel().view.pausedByUser);
    EXPECT_EQ(Screens().state, ScreenState::Album);
    TapAlbumRow(0);
    struct Case {
        uint32_t key;
        int32_t index;
    };
    const Case moves[] = {
        { VK_RIGHT, 1 },
        { VK_RIGHT, 2 },
        { VK_LEFT, 1 },
        { VK_F1, 0 },
        { VK_F2, 2 },
        { VK_F1, 0 },
        { VK_F2, 2 },
    };
    for (const Case& c : moves) {
        run.Key(c.key);
        EXPECT_EQ(Nav().PlaylistIndex(), c.index) << c.key;
    }
    // Volume keys step by 10 and stop at the ends, from the stored volume even
    // when nothing plays.
    run.App().MainPlayer()->Stop();
    run.App().MainPlayer()->SetVolume(250);
    run.Key(VK_F6);
    EXPECT_EQ(run.App().MainPlayer()->GetVolume(), 255);
    EXPECT_NE(SavedSettings().find("MusicVolume=dword:255"), std::string::npos);
    run.App().MainPlayer()->SetVolume(5);
    run.Key(VK_F7);
    EXPECT_EQ(run.App().MainPlayer()->GetVolume(), 0);
    EXPECT_EQ(Panel().view.volume, 0u);
    // Enter and Space pause and resume; Backspace and Escape go back.
    ASSERT_TRUE(RunUntil([&] { return run.App().MainPlayer()->GetState() == PlayerState::Playing; }));
    for (const uint32_t key : { VK_RETURN, VK_SPACE }) {
        run.Key(key);
        EXPECT_TRUE(Panel().view.pausedByUser) << key;
        run.Key(key);
        EXPECT_FALSE(Panel().view.pausedByUser) << key;
    }
    run.Key(VK_BACK);
    EXPECT_EQ(Screens().state, ScreenState::Album);
    run.Key(VK_ESCAPE);
    EXPECT_EQ(Screens().state, ScreenState::Folders);
}

// The stop key only ever pauses: pressed on paused music it leaves it paused.
// Previous restarts a track heard for more than two whole seconds and steps
// back to the track before within them.
TEST_F(PlayingTest, TheStopKeyOnlyPausesAndPreviousRestartsPastTwoSeconds)
{
    Files("Album", { "1.mp3", "2.mp3", "3.mp3" });
    HeadlessRun& run = Run("Album");
    Player& player = *run.App().MainPlayer();
    TapAlbumRow(1);
    ASSERT_TRUE(RunUntil([&] { return player.GetState() == PlayerState::Playing; }));
    run.Key(VK_MEDIA_STOP);
    EXPECT_TRUE(Panel().view.pausedByUser);
    ASSERT_TRUE(RunUntil([&] { return player.GetState() == PlayerState::Paused; }));
    for (int press = 0; press < 2; ++press) {
        run.Key(VK_MEDIA_STOP);
        run.RunFrames(3);
        EXPECT_TRUE(Panel().view.pausedByUser) << "press " << press;
        EXPECT_EQ(player.GetState(), PlayerState::Paused) << "press " << press;
    }
    run.Key(VK_SPACE);
    ASSERT_TRUE(RunUntil([&] { return player.GetState() == PlayerState::Playing; }));

    const struct {
        int32_t positionMs;
        bool restarts;
    } cases[] = { { 1000, false }, { 2000, false }, { 2999, false }, { 3000, true }, { 10000, true } };
    for (const auto& c : cases) {
        Nav().PlayFromAlbum(1);
        ASSERT_TRUE(RunUntil([&] { return player.GetState() == PlayerState::Playing; }));
        ASSERT_EQ(player.SeekTo(c.positionMs), 1);
        ASSERT_TRUE(RunUntil([&] { return player.GetPosition() >= c.positionMs; })) << c.positionMs;
        ASSERT_LT(player.GetPosition(), c.positionMs + 1000 - c.positionMs % 1000) << "the same whole second";
        run.Key(VK_LEFT);
        EXPECT_EQ(Nav().PlaylistIndex(), c.restarts ? 1 : 0) << c.positionMs;
        if (c.restarts) {
            EXPECT_LT(player.GetPosition(), 1000) << c.positionMs;
        }
    }
}

TEST_F(PlayingTest, CommandsFromOtherProgramsActThroughTheControlSocket)
{
    Files("Album", { "1.mp3", "2.mp3", "3.mp3" });
    HeadlessRun& run = Run("Album", true);
    const std::string socket = (root_ / "ctl").string();
    const auto send = [&](const std::string& command) {
        const std::vector<std::string> words { command };
        return RunSend(words, socket);
    };
    // Before anything was played next and previous find nothing to act on.
    // The battery record behind them shows when they have been dispatched.
    const ControlRecord early[]
        = { { WM_COMMAND, CommandNext, 0 }, { WM_COMMAND, CommandPrevious, 0 }, { WM_BATTERY_STATUS, 42, 0 } };
    ASSERT_TRUE(SendControlRecords(socket, early));
    ASSERT_TRUE(RunUntil([&] { return run.App().StatusBar().batteryPercent == 42; }, 2000));
    EXPECT_FALSE(Nav().HasPlaylist());
    EXPECT_EQ(run.App().MainPlayer()->GetState(), PlayerState::Stopped);
    EXPECT_FALSE(run.App().Loop().TimerRunning(run.App().MainWindow(), PositionTimer));

    // Play on a fresh start plays the album shown from its first track.
    ASSERT_EQ(send("play-pause"), SendExitSent);
    ASSERT_TRUE(RunUntil([&] { return run.App().MainPlayer()->GetState() == PlayerState::Playing; }));
    EXPECT_EQ(Nav().PlaylistIndex(), 0);
    EXPECT_TRUE(run.App().MainPlayer()->GetPath().ends_with(u"\\1.mp3"));
    EXPECT_EQ(Screens().library.Playlist.size(), 3u);
    struct Case {
        const char* command;
        int32_t index;
        bool paused;
    };
    const Case cases[] = {
        { "next", 1, false },
        { "next", 2, false },
        { "play-pause", 2, true },
        { "previous", 1, true }, // paused: the previous track, opened paused
        { "play-pause", 1, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const int32_t index = Nav().PlaylistIndex();
        const bool paused = Panel().view.pausedByUser;
        ASSERT_EQ(send(c.command), SendExitSent);
        // The record crosses a real socket and the server's thread.
        EXPECT_TRUE(
            RunUntil([&] { return Nav().PlaylistIndex() != index || Panel().view.pausedByUser != paused; }, 2000));
        EXPECT_EQ(Nav().PlaylistIndex(), c.index);
        EXPECT_EQ(Panel().view.pausedByUser, c.paused);
        if (!c.paused) {
            ASSERT_TRUE(RunUntil([&] { return run.App().MainPlayer()->GetState() == PlayerState::Playing; }));
        }
    }
}

TEST_F(PlayingTest, GesturesThatAreNotWhatTheyStartedAs)
{
    std::vector<std::string> names;
    for (int k = 0; k < 3; ++k)
        names.push_back("A" + std::to_string(k) + ".mp3");
    Files("Album/A", names);
    Files("Album/B", { "B0.mp3" });
    Files("Album/C", { "C0.mp3" });
    HeadlessRun& run = Run("Album");

    // A press on a row and a release 12 units away is no tap: nothing plays
    // and the highlight is gone. A press of 60 ms or less is no tap either.
    run.Press(120, 64);
    EXPECT_TRUE(Screens().albumHighlight.shown);
    run.Advance(100);
    run.MoveTo(120, 76);
    EXPECT_FALSE(Screens().albumHighlight.shown);
    run.Release(120, 76);
    run.Press(120, 64);
    run.Advance(50);
    run.Release(120, 64);
    EXPECT_FALSE(Nav().HasPlaylist());
    EXPECT_EQ(Screens().state, ScreenState::Album);

    TapAlbumRow(0);
    ASSERT_EQ(Screens().state, ScreenState::NowPlaying);
    // A press on forward that slides onto play before the release does nothing.
    const Layout& layout = Lay();
    const Skin& skin = run.App().LoadedSkin();
    const int32_t y = layout.controlRowYPx + skin.forward.Height() / 2;
    run.Press(layout.forwardXPx + skin.forward.Width() / 2, y);
    EXPECT_TRUE(Panel().pressed.forward);
    run.MoveTo(layout.playXPx + skin.pause.Width() / 2, y);
    run.Release(layout.playXPx + skin.pause.Width() / 2, y);
    EXPECT_EQ(Nav().PlaylistIndex(), 0);
    EXPECT_FALSE(Panel().view.pausedByUser);

    // On the cover face a sideways swipe changes the album once per 90 units.
    struct Swipe {
        int32_t from, to;
        int32_t index;
    };
    const Swipe swipes[] = {
        { 200, 120, 0 }, // 80 units: nothing
        { 220, 20, 4 }, // 200 units leftwards: two albums on (A -> B -> C)
        { 20, 130, 3 }, // 110 units rightwards: one back (B)
    };
    for (const Swipe& swipe : swipes) {
        SCOPED_TRACE(swipe.to);
        run.Press(swipe.from, 150);
        const int32_t step = swipe.to > swipe.from ? 10 : -10;
        for (int32_t x = swipe.from + step; x != swipe.to + step; x += step) {
            run.Advance(10);
            run.MoveTo(x, 150);
        }
        run.Release(swipe.to, 150);
        EXPECT_EQ(Nav().PlaylistIndex(), swipe.index);
        EXPECT_FALSE(Panel().overlayWanted); // a swipe is no tap
    }

    // The quit dialog: Cancel closes it, a press that slides off OK does nothing.
    run.Tap(15, 25);
    run.Tap(layout.rightButtonX + 10, layout.buttonRowY + 10);
    ASSERT_EQ(Screens().quitDialog, QuitDialogShown);
    run.Press(layout.dialogLeftX + 10, layout.buttonRowY + 10);
    run.MoveTo(layout.dialogLeftX + 10, layout.buttonRowY - 30);
    run.Release(layout.dialogLeftX + 10, layout.buttonRowY - 30);
    run.RunFrames(2);
    EXPECT_FALSE(run.App().Loop().QuitReceived());
    run.Tap(layout.dialogRightX + 10, layout.buttonRowY + 10);
    EXPECT_EQ(Screens().quitDialog, 0);
    run.RunFrames(2);
    EXPECT_FALSE(run.App().Loop().QuitReceived());
}

TEST_F(PlayingTest, TheListFaceFlingsAndSpringsBack)
{
    std::vector<std::string> names;
    for (int k = 0; k < 30; ++k)
        names.push_back("T" + std::to_string(10 + k) + ".mp3");
    Files("Long", names);
    HeadlessRun& run = Run("Long");
    TapAlbumRow(0);
    run.Tap(220, 25);
    ASSERT_TRUE(Panel().listFace);
    const int32_t limit = Screens().library.TrackListLimit;
    EXPECT_EQ(limit, 320 / 2 - 30 * 28 - 5);
    // A fast flick upward runs to the end and rests there.
    run.Press(120, 240);
    for (int32_t y = 220; y >= 100; y -= 20) {
        run.Advance(10);
        run.MoveTo(120, y);
    }
    run.Release(120, 100);
    run.RunFrames(60);
    const int32_t afterFling = Panel().trackListOffset;
    EXPECT_LT(afterFling, -140);
    EXPECT_GE(afterFling, limit);
    // Pulled down past the top and let go: back to 0 exactly.
    run.Press(120, 100);
    for (int32_t y = 110; y <= 100 + (-afterFling) + 40; y += 5) {
        run.Advance(30);
        run.MoveTo(120, y);
    }
    EXPECT_EQ(Panel().trackListOffset, 40);
    run.Release(120, 100 + (-afterFling) + 40);
    run.RunFrames(40);
    EXPECT_EQ(Panel().trackListOffset, 0);
    // The keys scroll by 34 within the list; the wheel never past an end.
    run.Key(VK_DOWN);
    EXPECT_EQ(Panel().trackListOffset, -34);
    PostMessage(run.App().MainWindow(), WM_MOUSEWHEEL, static_cast<uintptr_t>(WheelNotch * 5) << 16, 0);
    run.App().Loop().PumpPending();
    EXPECT_EQ(Panel().trackListOffset, 0);
    PostMessage(run.App().MainWindow(), WM_MOUSEWHEEL,
        static_cast<uintptr_t>(static_cast<uint16_t>(-WheelNotch * 100)) << 16, 0);
    run.App().Loop().PumpPending();
    EXPECT_EQ(Panel().trackListOffset, limit);
}

TEST_F(PlayingTest, MessagesOfTheWindowProcedure)
{
    Files("Album", { "1.mp3", "2.mp3" });
    struct Case {
        const char* what;
        bool debug;
        uint32_t message;
        uintptr_t wParam;
        bool quits, minimised, moved;
    };
    const Case cases[] = {
        { "playing state", false, WM_PLAYER_STATE, 1, false, false, false },
        { "paused state", false, WM_PLAYER_STATE, 2, false, false, false },
        { "starting state", false, WM_PLAYER_STATE, 3, false, false, false },
        { "stopped state", false, WM_PLAYER_STATE, 0, false, false, true },
        { "end key", false, WM_KEYDOWN, VK_F4, false, true, false },
        { "end key, debugging", true, WM_KEYDOWN, VK_F4, true, false, false },
        { "talk key", false, WM_KEYDOWN, VK_F3, false, false, false },
        { "talk key, debugging", true, WM_KEYDOWN, VK_F3, false, true, false },
        { "display reset", false, WM_SETTINGCHANGE, DisplayResetSetting, false, false,
            false }, // followed, never an end
        { "display reset, debugging", true, WM_SETTINGCHANGE, DisplayResetSetting, false, false, false },
        { "another setting", false, WM_SETTINGCHANGE, 0x1234, false, false, false },
        { "command 104", false, WM_COMMAND, 104, false, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root_ / "state");
        if (c.debug)
            Setting("DebugOn=dword:1");
        HeadlessRun& run = Run("Album");
        TapAlbumRow(0);
        ASSERT_EQ(Nav().PlaylistIndex(), 0);
        PostMessage(run.App().MainWindow(), c.message, c.wParam, 0);
        run.App().Loop().PumpPending();
        EXPECT_EQ(run.App().Loop().QuitReceived(), c.quits);
        EXPECT_EQ(run.Backend().Minimized(), c.minimised);
        if (!c.quits) {
            EXPECT_EQ(Nav().PlaylistIndex(), c.moved ? 1 : 0);
        }
        run_.reset();
    }
}

TEST_F(PlayingTest, ThePositionCheckSkipsAStalledTrack)
{
    Files("Album", { "1.mp3", "2.mp3" });
    HeadlessRun& run = Run("Album");
    TapAlbumRow(0);
    ASSERT_TRUE(RunUntil([&] { return run.Sound().Position() > 0; }));
    // Playing: the position moves every second and the track stays.
    for (int second = 0; second < 4; ++second) {
        AdvancePlaying(1000);
        EXPECT_EQ(Nav().StallCount(), 0) << second;
    }
    EXPECT_EQ(Nav().PlaylistIndex(), 0);
    // The device stops taking audio (the program's clock runs, the
    // device's does not): three ticks without a move, and the third goes on
    // to the next track.
    run.App().Loop().AdvanceAndPump(run.TestClock(), 1000); // the tick that still saw the last move
    for (const uint8_t stalled : { 1, 2 }) {
        run.App().Loop().AdvanceAndPump(run.TestClock(), 1000);
        EXPECT_EQ(Nav().StallCount(), stalled);
        EXPECT_EQ(Nav().PlaylistIndex(), 0);
    }
    run.App().Loop().AdvanceAndPump(run.TestClock(), 1000);
    EXPECT_EQ(Nav().PlaylistIndex(), 1);
}

// Without the overlay the cover face shows no time: a playing track's
// seconds compose nothing while the drawing timer rests (the status-bar
// clock may turn a minute meanwhile: one frame).
TEST_F(PlayingTest, ThePlayingCoverFaceWithoutTheOverlayComposesNothingEachSecond)
{
    Files("Album", { "1.mp3" });
    HeadlessRun& run = Run("Album");
    TapAlbumRow(0);
    ASSERT_TRUE(RunUntil([&] { return run.App().MainPlayer()->GetState() == PlayerState::Playing; }));
    run.RunFrames(40); // the slide is over and the drawing timer rests
    ASSERT_FALSE(run.App().NowPlaying()->TimesShown());
    const uint64_t composed = run.App().ComposedFrames();
    AdvancePlaying(3000);
    EXPECT_LE(run.App().ComposedFrames() - composed, 1u);
    EXPECT_GT(run.App().MainPlayer()->GetPosition(), 2000) << "the track played on meanwhile";
}

TEST_F(PlayingTest, AStillScreenDrawsOneFrameForEachNewTime)
{
    Files("Album", { "1.mp3" });
    HeadlessRun& run = Run("Album");
    TapAlbumRow(0);
    run.Tap(120, 150); // the overlay with the time texts
    ASSERT_TRUE(RunUntil([&] { return run.App().MainPlayer()->GetState() == PlayerState::Playing; }));
    AdvancePlaying(40 * AnimationPeriodMs); // the overlay has faded in; nothing moves but the times
    const auto timeRow = [&] {
        std::vector<Pixel> row;
        for (int32_t y = 60; y < 100; ++y)
            for (int32_t x = 0; x < 240; ++x)
                row.push_back(run.ScreenPixel(x, y));
        return row;
    };
    for (int second = 0; second < 3; ++second) {
        SCOPED_TRACE(second);
        const std::vector<Pixel> before = timeRow();
        const uint64_t shown = run.Frame().ShownCount();
        AdvancePlaying(1000);
        EXPECT_NE(timeRow(), before); // the elapsed and remaining times moved on
        EXPECT_LE(run.Frame().ShownCount() - shown, 2u);
    }
}

} // namespace
