// tolvo-play maps the sound server's library or SDL (and the many libraries
// they pull in) only when it plays on the sound device: --output and --info
// runs load neither, which keeps their memory near a plain decoder's. Likewise the network module
// (libcurl and its TLS, Kerberos, LDAP and SSH chain) is loaded only when a
// stream address is used; neither program links it. The dynamic loader's
// own trace (LD_DEBUG=files) lists every library a run loads, linked or
// dlopen'ed.

#include "../support/LoopbackServer.h"
#include "../support/PrivateSoundServer.h"
#include "../support/TestFolders.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

const std::string TolvoPlay = std::string(TOLVO_BIN_DIR) + "/tolvo-play";
const std::string Demo = std::string(TOLVO_SOURCE_DIR) + "/demo/01 Morning Light.mp3";

// The loader's trace of one tolvo-play run with `arguments` on `input`,
// with the tool's own output.
std::string LoaderTrace(const std::string& environment, const std::string& arguments, const std::string& input = Demo)
{
    const std::string command = "env LD_DEBUG=files " + environment + " '" + TolvoPlay + "' " + arguments + " '" + input
        + "' 2>&1 >/dev/null";
    return tolvo::test::CaptureCommand(command).out;
}

bool LoadsNetwork(const std::string& trace)
{
    return trace.find("file=libcurl") != std::string::npos || trace.find("tolvo-net.so") != std::string::npos;
}

bool LoadsSdl(const std::string& trace) { return trace.find("file=libSDL2") != std::string::npos; }

bool LoadsPulse(const std::string& trace) { return trace.find("file=libpulse.so") != std::string::npos; }

// libpulse opened by the program itself (the sound server's backend), not
// merely as a library SDL needs.
bool OpensPulse(const std::string& trace)
{
    return trace.find("file=libpulse.so.0 [0];  dynamically loaded by") != std::string::npos;
}

TEST(TolvoPlayLibrariesTest, PlayingOnTheDeviceLoadsItsBackendOnly)
{
    // Also shows the trace sees libraries loaded late, so the checks below
    // cannot pass by seeing nothing.
    const std::string sdl = LoaderTrace("TOLVO_AUDIO=sdl SDL_AUDIODRIVER=dummy", "--length 100");
    ASSERT_NE(sdl.find("file=libc.so"), std::string::npos) << "no loader trace:\n" << sdl;
    EXPECT_TRUE(LoadsSdl(sdl)) << sdl;
    EXPECT_FALSE(OpensPulse(sdl)) << sdl;

    // The default tries the sound server first; without one it plays
    // through SDL.
    const std::string fallback
        = LoaderTrace("PULSE_SERVER=unix:/nonexistent/tolvo-socket SDL_AUDIODRIVER=dummy", "--length 100");
    EXPECT_TRUE(OpensPulse(fallback)) << fallback;
    EXPECT_TRUE(LoadsSdl(fallback)) << fallback;
}

TEST(TolvoPlayLibrariesTest, WithASoundServerTheDefaultPlaysThroughItWithoutSdl)
{
    if (!tolvo::test::PrivateSoundServer::Available())
        GTEST_SKIP() << "pulseaudio is not installed";
    const tolvo::test::PrivateSoundServer server("tolvo-play-server");
    ASSERT_TRUE(server.Running());
    const std::string trace = LoaderTrace("PULSE_SERVER=" + server.Address(), "--length 100");
    EXPECT_TRUE(OpensPulse(trace)) << trace;
    EXPECT_FALSE(LoadsSdl(trace)) << trace;
}

TEST(TolvoPlayLibrariesTest, WritingAFileNeverLoadsSdl)
{
    const tolvo::test::TempFolder folder("tolvo-play-libs");
    const std::string wav = (folder / "out.wav").string();
    const std::string trace = LoaderTrace("", "--length 100 --output '" + wav + "'");
    EXPECT_FALSE(LoadsSdl(trace)) << trace;
    EXPECT_FALSE(LoadsPulse(trace)) << trace;
    EXPECT_TRUE(std::filesystem::exists(wav)) << "no output written:\n" << trace;
}

TEST(TolvoPlayLibrariesTest, InfoNeverLoadsSdl)
{
    const std::string trace = LoaderTrace("", "--info");
    ASSERT_NE(trace.find("file=libc.so"), std::string::npos) << "no loader trace:\n" << trace;
    EXPECT_FALSE(LoadsSdl(trace)) << trace;
    EXPECT_FALSE(LoadsPulse(trace)) << trace;
}

TEST(TolvoPlayLibrariesTest, OnlyAStreamLoadsTheNetworkModule)
{
    const tolvo::test::TempFolder folder("tolvo-play-net");
    const std::string wav = (folder / "out.wav").string();
    struct Case {
        const char* name;
        std::string environment;
        std::string arguments;
    };
    const Case files[] = {
        { "a file to the sound device", "TOLVO_AUDIO=sdl SDL_AUDIODRIVER=dummy", "--length 100" },
        { "a file into a WAV file", "", "--length 100 --output '" + wav + "'" },
        { "--info", "", "--info" },
    };
    for (const Case& c : files) {
        const std::string trace = LoaderTrace(c.environment, c.arguments);
        ASSERT_NE(trace.find("file=libc.so"), std::string::npos) << "no loader trace:\n" << trace;
        EXPECT_FALSE(LoadsNetwork(trace)) << c.name << "\n" << trace;
    }

    const std::string mp3 = tolvo::test::ReadAll(Demo);
    tolvo::test::LoopbackServer server([&](tolvo::test::LoopbackServer::Connection& connection) {
        if (!connection.ReadRequest().empty() && connection.Send("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n"))
            connection.Send(mp3.substr(0, 100000));
    });
    const std::string trace = LoaderTrace("", "--length 100 --output '" + wav + "'", server.Url("/live"));
    EXPECT_TRUE(LoadsNetwork(trace)) << trace;
    EXPECT_EQ(server.Requests().size(), 1u) << trace;
}

// Neither program names libcurl among the libraries it needs.
TEST(TolvoPlayLibrariesTest, NoProgramLinksTheNetworkLibrary)
{
    for (const char* program : { "tolvo", "tolvo-play" }) {
        const tolvo::test::CommandOutput needed
            = tolvo::test::CaptureCommand("readelf -d '" + std::string(TOLVO_BIN_DIR) + "/" + program + "' 2>&1");
        ASSERT_NE(needed.out.find("(NEEDED)"), std::string::npos) << needed.out;
        EXPECT_EQ(needed.out.find("libcurl"), std::string::npos) << program << ":\n" << needed.out;
    }
}

} // namespace
