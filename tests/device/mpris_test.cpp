// The media player service on a private session bus, driven and read by
// the desktop's own clients (playerctl, busctl, dbus-send, dbus-monitor)
// against a player stand-in that records what it is asked.

#include "../support/BusClient.h"
#include "../support/PrivateBus.h"
#include "../support/TestFolders.h"

#include "device/Mpris.h"
#include "platform/Log.h"
#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

using namespace tolvo;
using namespace tolvo::test;

namespace {

// Builds a track whose id, title and file name follow from its number, so a test can tell which
// track is current from what a client prints. Track 1 alone has a title with non-ASCII letters,
// which checks that text reaches the clients as UTF-8.
MprisTrack TrackNumber(uint64_t number)
{
    MprisTrack track;
    track.number = number;
    // 200 seconds in microseconds. The seek cases are worked out against this length: 12.5 s plus
    // 190 s passes the end, and a position of exactly 200000000 counts as past it too.
    track.lengthUs = 200'000'000;
    track.title = number == 1 ? "Sörgel Ström" : "Track " + std::to_string(number);
    track.artist = "Ana";
    track.album = "Kaluma";
    // The space and the ö are there to be escaped. For track 1 the path ends in "01 ö.mp3", and
    // the clients must read "01%20%C3%B6.mp3", with the ö as its two UTF-8 bytes.
    track.url = FileUrl("/music/A b/0" + std::to_string(number) + " ö.mp3");
    track.artUrl = FileUrl("/music/A b/cover.jpg");
    return track;
}

// The player as the service sees it; every command is written down and
// changes the state as a player's would.
class FakePlayer final : public MprisHost {
public:
    FakePlayer() { Reset(); }

    // Back to track 1, paused at 12.5 s, with every ability on and no calls recorded. This changes
    // the player behind the service's back, so a test that resets in mid-run calls Refresh before
    // it sends the next command.
    void Reset()
    {
        calls.clear();
        state = MprisState {};
        state.status = MprisStatus::Paused;
        state.track = TrackNumber(1);
        state.volume = 0.8;
        state.canGoNext = state.canGoPrevious = state.canPlay = state.canPause = state.canSeek = true;
        position = 12'500'000;
    }

    MprisState State() override { return state; }
    // The position is atomic while the rest of the state is a plain struct, so this may be read
    // from another thread while a command moves the position.
    int64_t PositionUs() override { return position.load(); }

    void PlayPause() override
    {
        calls.push_back("PlayPause");
        // Anything but Playing turns into Playing, so a stopped player starts as well as a paused
        // one.
        state.status = state.status == MprisStatus::Playing ? MprisStatus::Paused : MprisStatus::Playing;
    }
    void Play() override
    {
        calls.push_back("Play");
        state.status = MprisStatus::Playing;
    }
    void Pause() override
    {
        calls.push_back("Pause");
        state.status = MprisStatus::Paused;
    }
    void Stop() override
    {
        calls.push_back("Stop");
        state.status = MprisStatus::Stopped;
        position = 0;
    }
    void Next() override
    {
        calls.push_back("Next");
        // There is no last track here: the number just grows, and the play status stays as it was.
        // A test that wants an end of the list clears canGoNext instead.
        state.track = TrackNumber(state.track.number + 1);
        position = 0;
    }
    void Previous() override
    {
        calls.push_back("Previous");
        // At track 1 the player stays on track 1 and only goes back to its start, so the number
        // cannot reach 0.
        state.track = TrackNumber(state.track.number > 1 ? state.track.number - 1 : 1);
        position = 0;
    }
    // Records the request before judging it, so a refused seek would still show up in calls. An
    // empty list therefore proves that the service dropped the command itself. Negative positions
    // are not checked here; bringing them up to 0 is left to the service.
    bool SeekTo(int64_t positionUs) override
    {
        calls.push_back("SeekTo " + std::to_string(positionUs));
        // The length itself is already out of range: 199999999 is accepted, 200000000 is refused
        // and leaves the position alone.
        if (positionUs >= state.track.lengthUs)
            return false;
        position = positionUs;
        return true;
    }
    void SetVolume(double volume) override
    {
        // A stream writes the shortest usual form, "Volume 0.5" or "Volume 1", where
        // std::to_string would give "0.500000". The expected calls are written in the stream's
        // form.
        std::ostringstream text;
        text << "Volume " << volume;
        calls.push_back(text.str());
        state.volume = volume;
    }
    void SetShuffle(bool on) override
    {
        calls.push_back(on ? "Shuffle on" : "Shuffle off");
        state.shuffle = on;
    }
    void SetRepeat(bool on) override
    {
        calls.push_back(on ? "Repeat on" : "Repeat off");
        state.repeat = on;
    }
    void Raise() override { calls.push_back("Raise"); }
    void Quit() override { calls.push_back("Quit"); }

    // Main thread only, as the service promises.
    std::vector<std::string> calls;
    MprisState state;
    std::atomic<int64_t> position { 0 };
};

class MprisTest : public ::testing::Test {
protected:
    MprisTest()
        : bus_("mpris")
    {
    }

    void SetUp() override
    {
        // A fatal assertion in SetUp keeps the test body from running, so the tests need not check
        // the bus or the service again.
        ASSERT_FALSE(bus_.Address().empty()) << "dbus-daemon did not start";
        // The wake callback only raises a flag. The commands themselves run later, inside
        // RunCommands on the test's own thread, which is why FakePlayer can keep its calls and
        // state without a lock.
        service_ = MprisService::Create(bus_.Address(), player_, [this] { woken_ = true; });
        ASSERT_NE(service_, nullptr);
    }
    // The service goes first, while everything it uses still exists. Left to the destructor it
    // would outlive woken_, which is declared after it and which its wake callback writes.
    void TearDown() override { service_.reset(); }

    // Runs a client to its end, serving the commands it causes as the
    // program's main thread does: when the service's wake call said they wait.
    CommandOutput Run(const std::vector<std::string>& args)
    {
        CommandOutput result;
        {
            // The client lives in an inner scope, so it is gone before the last look at woken_
            // below. Its output and exit status are copied out first.
            ClientProcess client(bus_.Address(), args);
            EXPECT_TRUE(client.ServeUntilEnd([this] {
                // The flag is cleared before the commands run, not after. A wake that comes during
                // RunCommands then raises it again and is served on the next round; clearing it
                // afterwards could lose that wake and leave the client waiting for its reply.
                if (woken_.exchange(false))
                    service_->RunCommands();
            })) << args[0]
                << " did not end";
            result.out = client.Output();
            result.status = client.Status();
        }
        if (woken_.exchange(false))
            service_->RunCommands(); // whatever arrived as it ended (a property write)
        // Clients end their output with a newline; without it the expected texts can be written
        // plainly. Newlines between lines stay, which the player list test depends on.
        while (!result.out.empty() && result.out.back() == '\n')
            result.out.pop_back();
        return result;
    }

    // Narrows playerctl to the player named tolvo. The arguments are taken by value because the
    // program name and its option are put in front of them.
    CommandOutput Playerctl(std::vector<std::string> args)
    {
        args.insert(args.begin(), { "playerctl", "--player=tolvo" });
        return Run(args);
    }
    CommandOutput Busctl(std::vector<std::string> args)
    {
        args.insert(args.begin(), { "busctl", "--user", "--no-pager" });
        return Run(args);
    }
    // Calls one method on the service's object; arguments use dbus-send's "type:value" form, such
    // as "int64:-2500000". With --print-reply the client waits for the answer and exits with an
    // error when the reply is one, so the exit status tells a refused command from an accepted
    // one.
    CommandOutput Send(const std::string& interface, const std::string& member, std::vector<std::string> args = {})
    {
        std::vector<std::string> argv = { "dbus-send", "--session", "--print-reply", "--dest=" + service_->BusName(),
            MprisObjectPath, interface + "." + member };
        argv.insert(argv.end(), args.begin(), args.end());
        return Run(argv);
    }

    PrivateBus bus_;
    FakePlayer player_;
    std::unique_ptr<MprisService> service_;
    std::atomic<bool> woken_ { false };
};

TEST_F(MprisTest, PlayerctlReadsStatusMetadataAndSettings)
{
    // What playerctl prints for the state that Reset sets up. It shows the position in seconds, so
    // 12500000 becomes "12.500000", while the length comes straight from the metadata in
    // microseconds. The track id is printed as a quoted object path.
    const struct {
        std::vector<std::string> args;
        std::string printed;
    } cases[] = {
        { { "status" }, "Paused" },
        { { "metadata", "title" }, "Sörgel Ström" },
        { { "metadata", "artist" }, "Ana" },
        { { "metadata", "album" }, "Kaluma" },
        { { "metadata", "xesam:url" }, "file:///music/A%20b/01%20%C3%B6.mp3" },
        { { "metadata", "mpris:artUrl" }, "file:///music/A%20b/cover.jpg" },
        { { "metadata", "mpris:length" }, "200000000" },
        { { "metadata", "mpris:trackid" }, "'/org/tolvo/track/1'" },
        { { "position" }, "12.500000" },
        { { "volume" }, "0.800000" },
        { { "shuffle" }, "Off" },
        { { "loop" }, "None" },
    };
    for (const auto& c : cases) {
        const CommandOutput got = Playerctl(c.args);
        EXPECT_EQ(got.status, 0) << c.args.back();
        EXPECT_EQ(got.out, c.printed) << c.args.back();
    }
    // Reading must not touch the player: none of these requests may have ended in a command.
    EXPECT_TRUE(player_.calls.empty());
}

TEST_F(MprisTest, PlayerctlPlaysPausesSkipsAndSeeks)
{
    // Each case starts from the reset state, paused at 12.5 s. So "5+" must ask for 17500000, and
    // "20-" would give -7.5 s, which the service raises to 0 before it calls SeekTo. The status is
    // checked too, because skipping, seeking and changing settings must not start playback.
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> calls;
        std::string statusAfter;
    } cases[] = {
        { { "play" }, { "Play" }, "Playing" },
        { { "pause" }, {}, "Paused" }, // paused already: nothing to do
        { { "play-pause" }, { "PlayPause" }, "Playing" },
        { { "stop" }, { "Stop" }, "Stopped" },
        { { "next" }, { "Next" }, "Paused" },
        { { "previous" }, { "Previous" }, "Paused" },
        { { "position", "30" }, { "SeekTo 30000000" }, "Paused" },
        { { "position", "5+" }, { "SeekTo 17500000" }, "Paused" },
        { { "position", "20-" }, { "SeekTo 0" }, "Paused" }, // before the start: the start
        { { "volume", "0.5" }, { "Volume 0.5" }, "Paused" },
        { { "shuffle", "On" }, { "Shuffle on" }, "Paused" },
        { { "loop", "Playlist" }, { "Repeat on" }, "Paused" },
        { { "loop", "None" }, { "Repeat off" }, "Paused" },
    };
    for (const auto& c : cases) {
        player_.Reset();
        // Has the service take up the state that Reset has just written. Otherwise it could go on
        // from the case before, for example from Playing after "play", and judge the pause command
        // by that.
        service_->Refresh();
        const CommandOutput got = Playerctl(c.args);
        EXPECT_EQ(got.status, 0) << c.args[0];
        EXPECT_EQ(player_.calls, c.calls) << c.args[0];
        // Asks through the bus rather than looking at the fake, so it also proves that the service
        // publishes the state its command left behind.
        EXPECT_EQ(Playerctl({ "status" }).out, c.statusAfter) << c.args[0];
    }
    // Pause only while playing; the answer comes once the player has paused.
    player_.Reset();
    player_.state.status = MprisStatus::Playing;
    service_->Refresh();
    EXPECT_EQ(Playerctl({ "pause" }).status, 0);
    EXPECT_EQ(player_.calls, std::vector<std::string> { "Pause" });
    EXPECT_EQ(Playerctl({ "status" }).out, "Paused");
    // After a skip the metadata is the new track's.
    EXPECT_EQ(Playerctl({ "next" }).status, 0);
    // No Refresh stands between the skip and this read: after running a command the service has to
    // pick up the new track by itself.
    EXPECT_EQ(Playerctl({ "metadata", "title" }).out, "Track 2");
    EXPECT_EQ(Playerctl({ "metadata", "mpris:trackid" }).out, "'/org/tolvo/track/2'");
}

TEST_F(MprisTest, BusctlAndDbusSendCallAndRead)
{
    // The steps below share one player without a reset, so each starts from what the earlier ones
    // left, and the calls are compared once at the end, in order.
    const std::string name = service_->BusName();
    EXPECT_EQ(
        Busctl({ "get-property", name, MprisObjectPath, MprisPlayerInterface, "PlaybackStatus" }).out, "s \"Paused\"");
    EXPECT_EQ(Busctl({ "get-property", name, MprisObjectPath, MprisRootInterface, "Identity" }).out, "s \"Tolvo\"");
    // busctl prints the D-Bus type before the value: "x" is a signed 64-bit integer, "s" a string.
    EXPECT_EQ(Busctl({ "get-property", name, MprisObjectPath, MprisPlayerInterface, "Position" }).out, "x 12500000");
    EXPECT_EQ(Send(MprisPlayerInterface, "Play").status, 0);
    // A different client reads the status here, so the change made through dbus-send must have
    // reached the published property.
    EXPECT_EQ(
        Busctl({ "get-property", name, MprisObjectPath, MprisPlayerInterface, "PlaybackStatus" }).out, "s \"Playing\"");
    // Seek takes an offset, not a position: 12500000 less 2500000 gives the SeekTo 10000000
    // expected below.
    EXPECT_EQ(Send(MprisPlayerInterface, "Seek", { "int64:-2500000" }).status, 0);
    EXPECT_EQ(Busctl({ "call", name, MprisObjectPath, MprisPlayerInterface, "Next" }).status, 0);
    EXPECT_EQ(Send(MprisRootInterface, "Raise").status, 0);
    EXPECT_EQ(Send(MprisRootInterface, "Quit").status, 0);
    // A volume above full is accepted but limited: 2.5 reaches the player as 1, hence "Volume 1"
    // in the list.
    EXPECT_EQ(Busctl({ "set-property", name, MprisObjectPath, MprisPlayerInterface, "Volume", "d", "2.5" }).status, 0);
    EXPECT_EQ(
        player_.calls, (std::vector<std::string> { "Play", "SeekTo 10000000", "Next", "Raise", "Quit", "Volume 1" }));
}

// What a player cannot do now is refused or ignored, never half done.
TEST_F(MprisTest, CommandsThePlayerCannotFollowChangeNothing)
{
    // Writes one property of the player interface through busctl, with its type letter and its
    // value as text.
    const auto set = [&](const char* property, const char* type, const char* value) {
        return Busctl(
            { "set-property", service_->BusName(), MprisObjectPath, MprisPlayerInterface, property, type, value });
    };
    const struct {
        const char* what;
        std::function<void(FakePlayer&)> setUp;
        std::function<CommandOutput()> command;
        // Whether the client gets a normal reply. The cases fall into two kinds: pausing without
        // an item, opening a URI and bad property values are answered with an error, while a skip,
        // seek or position that cannot be followed gets a normal reply and is dropped.
        bool succeeds;
        std::vector<std::string> calls;
    } cases[] = {
        { "pause without an item", [](FakePlayer& p) { p.state.canPause = false; },
            [&] { return Send(MprisPlayerInterface, "Pause"); }, false, {} },
        { "play-pause without an item", [](FakePlayer& p) { p.state.canPause = false; },
            [&] { return Send(MprisPlayerInterface, "PlayPause"); }, false, {} },
        { "next at no next", [](FakePlayer& p) { p.state.canGoNext = false; },
            [&] { return Send(MprisPlayerInterface, "Next"); }, true, {} },
        { "seek in an unseekable item", [](FakePlayer& p) { p.state.canSeek = false; },
            [&] { return Send(MprisPlayerInterface, "Seek", { "int64:1000000" }); }, true, {} },
        { "seek past the end is next", [](FakePlayer&) {},
            [&] { return Send(MprisPlayerInterface, "Seek", { "int64:190000000" }); }, true, { "Next" } },
        { "position of another track", [](FakePlayer&) {},
            [&] {
                // The position would be fine for the current track, but the id names track 9 while
                // track 1 is playing. Such a request is meant for a track that is gone and must
                // not move the new one.
                return Send(MprisPlayerInterface, "SetPosition", { "objpath:/org/tolvo/track/9", "int64:1000000" });
            },
            true, {} },
        { "position past the end", [](FakePlayer&) {},
            [&] {
                // Exactly the track's length. FakePlayer would have recorded even a refused
                // SeekTo, so the empty list shows that the service stops this before the player.
                return Send(MprisPlayerInterface, "SetPosition", { "objpath:/org/tolvo/track/1", "int64:200000000" });
            },
            true, {} },
        { "negative position", [](FakePlayer&) {},
            [&] {
                // An absolute position below 0 is ignored, unlike a relative seek to before the
                // start, which goes to 0.
                return Send(MprisPlayerInterface, "SetPosition", { "objpath:/org/tolvo/track/1", "int64:-1" });
            },
            true, {} },
        { "open a URI", [](FakePlayer&) {},
            [&] { return Send(MprisPlayerInterface, "OpenUri", { "string:file:///music/x.mp3" }); }, false, {} },
        { "repeat one track", [](FakePlayer&) {}, [&] { return set("LoopStatus", "s", "Track"); }, false, {} },
        { "a loop status that is none", [](FakePlayer&) {}, [&] { return set("LoopStatus", "s", "Always"); }, false,
            {} },
        { "volume that is no number", [](FakePlayer&) {}, [&] { return set("Volume", "d", "nan"); }, false, {} },
    };
    for (const auto& c : cases) {
        player_.Reset();
        // Takes away the ability after the reset and before Refresh, so the service knows of it
        // when the command comes.
        c.setUp(player_);
        service_->Refresh();
        const CommandOutput got = c.command();
        EXPECT_EQ(got.status == 0, c.succeeds) << c.what;
        EXPECT_EQ(player_.calls, c.calls) << c.what;
    }
}

// A monitor on the bus sees what a shell listens for: PropertiesChanged on
// a track change and on a change inside the player, and Seeked on a seek.
TEST_F(MprisTest, ChangesAreAnnouncedToListeners)
{
    // The match rule lets through only signals sent from the player's object path, so other
    // traffic on the bus stays out of the output.
    ClientProcess monitor(
        bus_.Address(), { "dbus-monitor", "--session", "--monitor", "type='signal',path='/org/mpris/MediaPlayer2'" });
    ClientProcess follow(bus_.Address(), { "playerctl", "--player=tolvo", "--follow", "metadata", "title" });
    // A signal is not kept for listeners that join later, so both clients must be ready before the
    // first change. The follower prints the current title once it has found the player, which
    // shows that it is attached.
    ASSERT_TRUE(follow.WaitForOutput({ "Sörgel Ström" }));
    ASSERT_TRUE(monitor.WaitForOutput({ "member=NameLost" })) << monitor.Output(); // it listens from here on

    ASSERT_EQ(Send(MprisPlayerInterface, "Next").status, 0);
    EXPECT_TRUE(monitor.WaitForOutput({ "member=PropertiesChanged", "string \"Metadata\"", "string \"Track 2\"" }))
        << monitor.Output();
    EXPECT_TRUE(follow.WaitForOutput({ "Track 2" })) << follow.Output();

    player_.state.status = MprisStatus::Playing; // the player started by itself
    // FakePlayer tells nobody when its state is written directly. Refresh is what makes the
    // service compare and announce.
    service_->Refresh();
    EXPECT_TRUE(monitor.WaitForOutput({ "string \"PlaybackStatus\"", "string \"Playing\"" })) << monitor.Output();

    // The skip above made track 2 current, so its id has to be given; with track 1's id the
    // request would be ignored and no Seeked would follow.
    ASSERT_EQ(Send(MprisPlayerInterface, "SetPosition", { "objpath:/org/tolvo/track/2", "int64:40000000" }).status, 0);
    EXPECT_TRUE(monitor.WaitForOutput({ "member=Seeked", "int64 40000000" })) << monitor.Output();

    player_.position = 90'000'000; // a seek from the screen
    // Here the player has moved already and only reports it. The service must announce the new
    // position, 90 s, without asking the player to seek.
    service_->Seeked();
    EXPECT_TRUE(monitor.WaitForOutput({ "int64 90000000" })) << monitor.Output();
}

// Introspection, as a client fetches it: every method with its arguments'
// names and types, the signal, and every property with its type, access and
// change signalling as the standard interfaces define them.
TEST_F(MprisTest, IntrospectionNamesTheStandardInterfaces)
{
    const CommandOutput got = Busctl({ "introspect", "--xml-interface", service_->BusName(), MprisObjectPath });
    ASSERT_EQ(got.status, 0);
    // "interface.member" -> "method(in x Offset)", "property d readwrite"
    // and, when announced otherwise than by a change signal, " emits=false".
    std::map<std::string, std::string> members;
    // Matches one tag: a leading slash for a closing tag, the name, the attributes as one text,
    // and a trailing slash. The attribute part is lazy so that the trailing slash falls into its
    // own group. The XML declaration and the doctype do not match, as a letter must follow the
    // bracket.
    const std::regex tag(R"re(<(/?)(\w+)([^>]*?)(/?)>)re");
    const std::regex attribute(R"re((\w+)="([^"]*)")re");
    std::string interface;
    std::string member;
    std::vector<std::string> args;
    for (auto t = std::sregex_iterator(got.out.begin(), got.out.end(), tag); t != std::sregex_iterator(); ++t) {
        const std::string name = (*t)[2];
        const bool closing = (*t)[1] == "/";
        std::map<std::string, std::string> attrs;
        const std::string text = (*t)[3];
        for (auto a = std::sregex_iterator(text.begin(), text.end(), attribute); a != std::sregex_iterator(); ++a)
            attrs[(*a)[1]] = (*a)[2];
        if (name == "interface" && !closing) {
            interface = attrs["name"];
        } else if ((name == "method" || name == "signal") && !closing) {
            // Only remembers the name and starts a new argument list. The entry is written at the
            // closing tag, when the arguments between the two have been collected.
            member = interface + "." + attrs["name"];
            args.clear();
        } else if ((name == "method" || name == "signal") && closing) {
            std::string joined;
            for (const std::string& arg : args)
                joined += (joined.empty() ? "" : ", ") + arg;
            members[member] = name + "(" + joined + ")";
        } else if (name == "arg") {
            // Signal arguments may come without a direction, and then nothing is put in front: "x
            // Position" against "in x Offset" for a method.
            const std::string direction = attrs.count("direction") ? attrs["direction"] + " " : "";
            args.push_back(direction + attrs["type"] + " " + attrs["name"]);
        } else if (name == "property" && !closing) {
            member = interface + "." + attrs["name"];
            // Properties are written at their opening tag. The member name is kept, so that an
            // annotation inside the property can add to the same entry.
            members[member] = "property " + attrs["type"] + " " + attrs["access"];
        } else if (name == "annotation" && attrs["name"] == "org.freedesktop.DBus.Property.EmitsChangedSignal") {
            members[member] += " emits=" + attrs["value"];
        }
    }
    const std::string root = "org.mpris.MediaPlayer2.";
    const std::string player = "org.mpris.MediaPlayer2.Player.";
    // A property without "emits" uses the D-Bus default, a change signal that carries the new
    // value. "const" marks values that do not change while the service is there, and "false" those
    // that change without a signal, such as Position, which moves all the time during playback.
    const std::pair<std::string, std::string> expected[] = {
        { root + "Raise", "method()" },
        { root + "Quit", "method()" },
        { root + "CanQuit", "property b read emits=const" },
        { root + "CanRaise", "property b read emits=const" },
        { root + "HasTrackList", "property b read emits=const" },
        { root + "Identity", "property s read emits=const" },
        { root + "DesktopEntry", "property s read emits=const" },
        { root + "SupportedUriSchemes", "property as read emits=const" },
        { root + "SupportedMimeTypes", "property as read emits=const" },
        { player + "Next", "method()" },
        { player + "Previous", "method()" },
        { player + "Pause", "method()" },
        { player + "PlayPause", "method()" },
        { player + "Stop", "method()" },
        { player + "Play", "method()" },
        { player + "Seek", "method(in x Offset)" },
        { player + "SetPosition", "method(in o TrackId, in x Position)" },
        { player + "OpenUri", "method(in s Uri)" },
        { player + "Seeked", "signal(x Position)" },
        { player + "PlaybackStatus", "property s read" },
        { player + "LoopStatus", "property s readwrite" },
        { player + "Rate", "property d readwrite" },
        { player + "Shuffle", "property b readwrite" },
        { player + "Metadata", "property a{sv} read" },
        { player + "Volume", "property d readwrite" },
        { player + "Position", "property x read emits=false" },
        { player + "MinimumRate", "property d read emits=const" },
        { player + "MaximumRate", "property d read emits=const" },
        { player + "CanGoNext", "property b read" },
        { player + "CanGoPrevious", "property b read" },
        { player + "CanPlay", "property b read" },
        { player + "CanPause", "property b read" },
        { player + "CanSeek", "property b read" },
        { player + "CanControl", "property b read emits=false" },
    };
    for (const auto& [name, description] : expected) {
        // Looking up a missing member creates an empty text, so it fails the comparison under its
        // own name. Found or not, the entry is then erased, and what stays in the map is what the
        // table does not list.
        EXPECT_EQ(members[name], description) << name;
        members.erase(name);
    }
    // Nothing of our own in the standard interfaces.
    for (const auto& [name, description] : members)
        EXPECT_FALSE(name.starts_with(root)) << name << " " << description;
}

// A second player on the same bus takes the name with its instance.
TEST_F(MprisTest, ASecondPlayerTakesAnInstanceName)
{
    // Declared before the second service so that it is destroyed after it.
    FakePlayer other;
    // An empty wake callback will do, since no command is sent to this player.
    const auto second = MprisService::Create(bus_.Address(), other, {});
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(service_->BusName(), MprisBusName);
    // The first service holds the plain name, so the second adds the process id, which keeps names
    // apart between programs on one bus.
    EXPECT_EQ(second->BusName(), std::string(MprisBusName) + ".instance" + std::to_string(getpid()));
    const CommandOutput names = Run({ "playerctl", "--list-all" });
    // Run strips the newlines at the end, so this text is found only if the plain name is followed
    // by another line. The instance name cannot match it by accident.
    EXPECT_NE(names.out.find("tolvo\n"), std::string::npos) << names.out;
    EXPECT_NE(names.out.find("tolvo.instance"), std::string::npos) << names.out;
}

TEST(MprisWithoutBus, ThePlayerRunsWithoutTheServiceAndSaysSoOnce)
{
    TempFolder folder("mpris-none");
    const std::filesystem::path log = folder / "tolvo.log";
    FakePlayer player;
    {
        // The session ends with this block, before the log is read back.
        LogSession session(log.string());
        // First a socket path in the fresh folder where no bus listens, then a text that is no bus
        // address. Both must give a null service, not an exception or a crash.
        EXPECT_EQ(MprisService::Create("unix:path=" + (folder / "nobody").string(), player, {}), nullptr);
        EXPECT_EQ(MprisService::Create("none", player, {}), nullptr);
    }
    const std::u16string text = ReadUtf16(log);
    size_t lines = 0;
    const std::u16string_view said = u"no session bus";
    for (size_t at = text.find(said); at != std::u16string::npos; at = text.find(said, at + 1))
        ++lines;
    // Two failed attempts, one message: the second must stay silent.
    EXPECT_EQ(lines, 1u) << ToUtf8(text);
    EXPECT_TRUE(player.calls.empty());
}

} // namespace
