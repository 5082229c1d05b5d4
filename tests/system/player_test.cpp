// Runs the built `tolvo` on the headless backend in private XDG folders and
// checks what a user would see: the files it leaves, the log, the frame on
// screen, the exit codes.

#include "graphics/Image.h"
#include "graphics/Surface.h"

#include "../support/PrivateBus.h"
#include "../support/TestFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace {

using tolvo::test::ReadAll;
using tolvo::test::XdgFolders;

namespace fs = std::filesystem;

// Real processes need real time: these bounds only stop a hung run, the
// checks are on what the program did.
constexpr auto Patience = std::chrono::seconds(30);

class PlayerRun : public ::testing::Test {
protected:
    PlayerRun()
    {
        env_ = folders_.Environment();
        env_.insert(env_.end(),
            {
                "TOLVO_VIDEO=memory",
                "TOLVO_SCREEN=240x320",
                "TOLVO_AUDIO=sim",
                "TOLVO_DEVICE=none",
                "TOLVO_MPRIS=none",
                "PATH=/usr/bin:/bin",
            });
        for (char** e = environ; *e != nullptr; ++e) // keep the sanitizer settings of the run
            if (std::string(*e).rfind("ASAN_", 0) == 0 || std::string(*e).rfind("UBSAN_", 0) == 0
                || std::string(*e).rfind("TSAN_", 0) == 0)
                env_.push_back(*e);
    }
    ~PlayerRun() override
    {
        for (pid_t pid : started_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    pid_t Spawn(const std::vector<std::string>& args)
    {
        std::vector<std::string> argvText = { std::string(TOLVO_BIN_DIR) + "/tolvo" };
        argvText.insert(argvText.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : argvText)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& e : env_)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid = 0;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!stderrPath_.empty())
            posix_spawn_file_actions_addopen(&actions, 2, stderrPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            return -1;
        started_.push_back(pid);
        return pid;
    }

    // The exit status, or -1 when it did not start or did not end in time
    // (it is then killed).
    int WaitExit(pid_t pid)
    {
        if (pid <= 0)
            return -1; // waitpid(-1) would take any child's status for its own
        const auto end = std::chrono::steady_clock::now() + Patience;
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid) {
                std::erase(started_, pid);
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    int Run(const std::vector<std::string>& args) { return WaitExit(Spawn(args)); }

    // Runs to the end with stderr in a file of its own; the exit status and
    // what it said there.
    std::pair<int, std::string> RunForStderr(const std::vector<std::string>& args)
    {
        const std::string saved = stderrPath_;
        stderrPath_ = (folders_.Root() / ("stderr-" + std::to_string(++stderrFiles_))).string();
        const int status = Run(args);
        const std::string said = ReadAll(stderrPath_);
        stderrPath_ = saved;
        return { status, said };
    }

    // Waits until the player listens on its control socket.
    bool WaitUntilListening()
    {
        const auto end = std::chrono::steady_clock::now() + Patience;
        while (std::chrono::steady_clock::now() < end) {
            if (fs::exists(folders_.Runtime() / "tolvo" / "ctl"))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::vector<std::string> LogMessages() const
    {
        const std::string bytes = ReadAll(folders_.State() / "tolvo" / "tolvo.log");
        std::string text;
        for (size_t k = 0; k + 1 < bytes.size(); k += 2)
            text += bytes[k + 1] == 0 ? bytes[k] : '?';
        std::vector<std::string> messages;
        size_t start = 0;
        for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
            const std::string line = text.substr(start, end - start);
            const size_t second = line.find(" \t", line.find(" \t") + 2);
            messages.push_back(second == std::string::npos ? line : line.substr(second + 2));
        }
        return messages;
    }

    std::string Settings() const { return ReadAll(folders_.Config() / "tolvo" / "settings.ini"); }

    void EnableDebugLines() const
    {
        fs::create_directories(folders_.Config() / "tolvo");
        std::ofstream(folders_.Config() / "tolvo" / "settings.ini") << "[Software\\Drelm\\Tolvo]\nDebugOn=dword:1\n";
    }

    // Runs the player until it listens, then asks it to quit; true when it
    // ended with 0.
    bool StartAndQuit()
    {
        const pid_t player = Spawn({});
        return WaitUntilListening() && Run({ "--send", "quit" }) == 0 && WaitExit(player) == 0;
    }

    // Waits until the log holds at least `count` lines.
    bool WaitForLogLines(size_t count) const
    {
        const auto end = std::chrono::steady_clock::now() + Patience;
        while (std::chrono::steady_clock::now() < end) {
            if (LogMessages().size() >= count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    XdgFolders folders_ { "player_test" };
    std::string stderrPath_; // where the players' stderr goes; empty: the test's own
    int stderrFiles_ = 0;
    std::vector<std::string> env_;
    std::vector<pid_t> started_;
};

TEST_F(PlayerRun, FirstRunWritesDefaultsLogsTheBannerAndQuitsOnRequest)
{
    const pid_t player = Spawn({});
    ASSERT_TRUE(WaitUntilListening());
    const auto [status, said] = RunForStderr({ "--send", "play-pause" });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(said, ""); // the player acts on it: nothing to say
    EXPECT_EQ(RunForStderr({ "--send", "battery", "50", "ac" }), std::make_pair(0, std::string()));
    EXPECT_EQ(Run({ "--send", "quit" }), 0);
    ASSERT_EQ(WaitExit(player), 0);

    const std::vector<std::string> log = LogMessages();
    ASSERT_EQ(log.size(), 3u); // without DebugOn: banner, OEM text, quit
    EXPECT_EQ(log[0], " tolvo v0.12");
    EXPECT_FALSE(log[1].empty());
    EXPECT_EQ(log[2], "quit");
    const std::string settings = Settings();
    EXPECT_NE(settings.find("[Software\\Drelm\\Tolvo]"), std::string::npos);
    EXPECT_NE(settings.find("MusicVolume=dword:204"), std::string::npos);
    EXPECT_NE(settings.find("LastFolder=sz:" +
                  [&] {
                      std::string device = folders_.Music().string();
                      std::replace(device.begin(), device.end(), '/', '\\');
                      return device;
                  }()),
        std::string::npos);
    EXPECT_FALSE(fs::exists(folders_.Runtime() / "tolvo" / "ctl"));
}

// On a bus where none of the phone's services run, and without any bus, the
// player starts, takes commands and quits, and names each missing service
// once.
TEST_F(PlayerRun, WithoutThePhonesServicesThePlayerRunsAndSaysSoOnce)
{
    tolvo::test::PrivateBus bus("player_test_bus");
    ASSERT_FALSE(bus.Address().empty());
    const std::string nowhere = "unix:path=" + (bus.Folder() / "nobody").string();
    const struct {
        std::string address;
        std::vector<std::string> missing;
    } runs[] = {
        { bus.Address(),
            { "ModemManager is not on the bus", "oFono is not on the bus", "BlueZ is not on the bus",
                "NetworkManager is not on the bus", "UPower is not on the bus",
                "no screen saver and no writable backlight" } }, // logind is asked only while music plays
        { nowhere, { "no system bus" } },
    };
    const std::vector<std::string> plain = env_;
    for (const auto& run : runs) {
        env_ = plain;
        std::erase(env_, std::string("TOLVO_DEVICE=none"));
        env_.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + run.address);
        env_.push_back("DBUS_SESSION_BUS_ADDRESS=" + run.address);
        const pid_t player = Spawn({});
        ASSERT_TRUE(WaitUntilListening());
        EXPECT_EQ(Run({ "--send", "play-pause" }), 0);
        EXPECT_EQ(Run({ "--send", "quit" }), 0);
        ASSERT_EQ(WaitExit(player), 0) << run.address;
        const std::vector<std::string> log = LogMessages();
        for (const std::string& message : run.missing) {
            const auto said = std::count_if(
                log.begin(), log.end(), [&message](const std::string& line) { return line.rfind(message, 0) == 0; });
            EXPECT_EQ(said, 1) << message;
        }
        EXPECT_EQ(log.back(), "quit");
    }
}

// On a session bus the player is there for the desktop's controls: playerctl
// finds it, reads its state, sets the volume, shuffle and repeat the way the
// player's own keys do (into the settings), and a Quit ends it cleanly.
TEST_F(PlayerRun, DesktopControlsReachThePlayerOnTheSessionBus)
{
    tolvo::test::PrivateBus bus("player_test_session");
    ASSERT_FALSE(bus.Address().empty());
    std::erase(env_, std::string("TOLVO_MPRIS=none"));
    env_.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus.Address());
    const std::string client = "DBUS_SESSION_BUS_ADDRESS='" + bus.Address() + "' ";
    const auto playerctl = [&client](const std::string& args) {
        std::string out = tolvo::test::CaptureCommand(client + "playerctl --player=tolvo " + args + " 2>/dev/null").out;
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    };
    const auto eventually = [](const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + Patience;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    };

    const pid_t player = Spawn({});
    ASSERT_TRUE(WaitUntilListening());
    ASSERT_TRUE(eventually([&] { return playerctl("status") == "Stopped"; })) << playerctl("status");
    EXPECT_EQ(playerctl("volume"), "0.800000"); // MusicVolume 204 of 255
    playerctl("volume 0.5");
    playerctl("shuffle On");
    playerctl("loop Playlist");
    EXPECT_TRUE(eventually([&] {
        const std::string settings = Settings();
        return settings.find("MusicVolume=dword:128") != std::string::npos
            && settings.find("PlayShuffle=dword:1") != std::string::npos
            && settings.find("RepeatAlbum=dword:1") != std::string::npos;
    })) << Settings();
    EXPECT_EQ(playerctl("shuffle"), "On");
    EXPECT_EQ(playerctl("loop"), "Playlist");
    const tolvo::test::CommandOutput quit = tolvo::test::CaptureCommand(client
        + "dbus-send --session --print-reply --dest=org.mpris.MediaPlayer2.tolvo /org/mpris/MediaPlayer2 "
          "org.mpris.MediaPlayer2.Quit");
    EXPECT_EQ(quit.status, 0);
    ASSERT_EQ(WaitExit(player), 0);
    EXPECT_EQ(LogMessages().back(), "quit");
}

TEST_F(PlayerRun, SecondInstanceLeavesAndKeepsTheFirstLog)
{
    const pid_t first = Spawn({});
    ASSERT_TRUE(WaitUntilListening());
    const auto [status, said] = RunForStderr({}); // the second instance
    EXPECT_EQ(status, 0);
    EXPECT_EQ(said, "tolvo: a player is already running; brought it forward\n");
    EXPECT_EQ(Run({ "--send", "quit" }), 0);
    ASSERT_EQ(WaitExit(first), 0);
    const std::vector<std::string> log = LogMessages();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], " tolvo v0.12");
    EXPECT_EQ(log[2], "quit");
}

TEST_F(PlayerRun, DebugOnAddsDiagnosticLines)
{
    EnableDebugLines();
    const pid_t player = Spawn({});
    ASSERT_TRUE(WaitUntilListening());
    ::kill(player, SIGTERM); // a terminal's Ctrl-C or a session ending
    ASSERT_EQ(WaitExit(player), 0);
    const std::vector<std::string> log = LogMessages();
    ASSERT_GE(log.size(), 4u);
    EXPECT_NE(std::find(log.begin(), log.end(), "sysWidth=240 sysHeight=320 A=0"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "gxWidth=240 gxHeight=320"), log.end());
    EXPECT_EQ(log.back(), "quit");
}

TEST_F(PlayerRun, TheScreenHasFadedToBlackWhenTheProgramEnds)
{
    const fs::path png = folders_.Root() / "frame.png";
    env_.push_back("TOLVO_FRAME_PNG=" + png.string());
    ASSERT_TRUE(StartAndQuit());
    tolvo::Surface frame;
    ASSERT_TRUE(tolvo::LoadSurfaceFromHostFile(frame, png.string(), tolvo::LoadNaturalSize, 0, 0));
    ASSERT_EQ(frame.Width(), 240);
    ASSERT_EQ(frame.Height(), 320);
    for (int32_t y = 0; y < frame.Height(); ++y)
        for (int32_t x = 0; x < frame.Width(); ++x)
            ASSERT_EQ(frame.At(x, y), 0) << x << "," << y;
}

TEST_F(PlayerRun, WithoutAnyMusicFolderStartsOnTheDemoAlbum)
{
    fs::remove_all(folders_.Music());
    EnableDebugLines();
    ASSERT_TRUE(StartAndQuit());
    std::string demo = std::string(TOLVO_BIN_DIR) + "/demo";
    std::replace(demo.begin(), demo.end(), '/', '\\');
    const std::vector<std::string> log = LogMessages();
    EXPECT_NE(std::find(log.begin(), log.end(), "<" + demo + ">"), log.end()) << demo;
}

// The usual end of a phone's player is a kill: the track that played is
// found again at the next start, opened paused where it stood.
TEST_F(PlayerRun, AKilledPlayerResumesAtTheNextStart)
{
    fs::remove_all(folders_.Music()); // the demo album
    EnableDebugLines();
    const pid_t player = Spawn({});
    ASSERT_TRUE(WaitUntilListening());
    ASSERT_EQ(Run({ "--send", "play-pause" }), 0); // a fresh start plays the album's first track
    const auto end = std::chrono::steady_clock::now() + Patience;
    while (Settings().find("ResumeTrack=") == std::string::npos && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(player, SIGKILL);
    EXPECT_EQ(WaitExit(player), 128 + SIGKILL);
    EXPECT_NE(Settings().find("01 Morning Light.mp3"), std::string::npos) << Settings();

    fs::remove(folders_.Runtime() / "tolvo" / "ctl"); // the killed player could not take its socket away
    const pid_t again = Spawn({});
    ASSERT_TRUE(WaitUntilListening());
    EXPECT_EQ(Run({ "--send", "quit" }), 0);
    ASSERT_EQ(WaitExit(again), 0);
    const std::vector<std::string> log = LogMessages();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& line) {
        return line.rfind("Play:", 0) == 0 && line.ends_with("01 Morning Light.mp3 1"); // opened paused
    })) << ::testing::PrintToString(log);
}

// Problems met before the banner (no sound device, no single-instance lock,
// hence no control socket) are said on stderr; the log starts with the
// banner and holds them only with DebugOn.
TEST_F(PlayerRun, StartProblemsGoToStderrAndTheBannerStaysFirst)
{
    stderrPath_ = (folders_.Root() / "stderr.txt").string();
    std::erase(env_, std::string("TOLVO_AUDIO=sim"));
    env_.push_back("TOLVO_AUDIO=wav:" + (folders_.Root() / "no-such-folder" / "out.wav").string());
    fs::create_directories(folders_.Runtime());
    std::ofstream(folders_.Runtime() / "tolvo") << "a file where the lock's folder would be";
    for (bool debug : { false, true }) {
        if (debug)
            EnableDebugLines();
        fs::remove(stderrPath_);
        const pid_t player = Spawn({});
        ASSERT_TRUE(WaitForLogLines(debug ? 4 : 2));
        ::kill(player, SIGTERM);
        ASSERT_EQ(WaitExit(player), 0);
        const std::string errors = ReadAll(stderrPath_);
        EXPECT_NE(errors.find("tolvo: no sound device"), std::string::npos) << errors;
        EXPECT_NE(errors.find("tolvo: single-instance lock unavailable"), std::string::npos) << errors;
        EXPECT_EQ(errors.find("control socket"), std::string::npos) << errors;
        const std::vector<std::string> log = LogMessages();
        ASSERT_GE(log.size(), 3u);
        EXPECT_EQ(log[0], " tolvo v0.12");
        auto logged = [&](const char* start) {
            return std::any_of(
                log.begin(), log.end(), [start](const std::string& l) { return l.rfind(start, 0) == 0; });
        };
        EXPECT_EQ(logged("no sound device"), debug);
        EXPECT_EQ(logged("single-instance lock unavailable"), debug);
        if (!debug) {
            EXPECT_EQ(log.size(), 3u);
        }
    }
}

// Settings in the environment that cannot be used are named on stderr
// instead of being passed over in silence.
TEST_F(PlayerRun, UnusableEnvironmentSettingsAreNamed)
{
    env_.push_back("TOLVO_ROTATION=45");
    stderrPath_ = (folders_.Root() / "player-stderr").string();
    const pid_t player = Spawn({});
    ASSERT_TRUE(WaitUntilListening());
    stderrPath_.clear();
    EXPECT_EQ(Run({ "--send", "quit" }), 0);
    ASSERT_EQ(WaitExit(player), 0);
    EXPECT_EQ(
        ReadAll(folders_.Root() / "player-stderr"), "tolvo: TOLVO_ROTATION=45 is not 0, 90, 180 or 270; ignored\n");
}

TEST_F(PlayerRun, ClientExitCodes)
{
    EXPECT_EQ(Run({ "--send", "next" }), 1); // no player
    EXPECT_EQ(Run({ "--send", "dance" }), 2); // no such command
    EXPECT_EQ(Run({ "--bogus" }), 2);
    EXPECT_EQ(Run({ "/no/such/folder" }), 2);
    EXPECT_EQ(Run({ "--help" }), 0);
}

} // namespace
