// The choice of backends by name and from the environment.

#include "platform/backends/Backends.h"

#include "../../support/PrivateSoundServer.h"
#include "../../support/TestFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace tolvo {
namespace {

// The folder is a local static: it is made on the first call, and later calls return paths inside
// the same one.
std::string TempPath(const std::string& name)
{
    static const test::TempFolder folder("tolvo-backends"); // removed when the program exits
    return (folder / name).string();
}

// ---- Selection -------------------------------------------------------------

TEST(WaveOutSelection, BackendsAreChosenByName)
{
    EXPECT_NE(CreateWaveOutDevice("sim"), nullptr);
    EXPECT_NE(CreateWaveOutDevice("pulse"), nullptr); // libpulse loads; the server is first asked at use
    EXPECT_NE(CreateWaveOutDevice("wav:" + TempPath("named.wav")), nullptr);
    EXPECT_EQ(CreateWaveOutDevice("wav:"), nullptr);
    EXPECT_EQ(CreateWaveOutDevice("wav:/nonexistent-folder/x.wav"), nullptr);
    EXPECT_EQ(CreateWaveOutDevice("alsa"), nullptr);
    EXPECT_EQ(CreateWaveOutDevice(""), nullptr);

    setenv("TOLVO_AUDIO", "sim", 1);
    auto device = CreateWaveOutDeviceFromEnvironment();
    unsetenv("TOLVO_AUDIO");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->DeviceCount(), 1);
}

// A sound server that takes the connection and never answers (stopped with
// SIGSTOP) keeps the default choice on the server's backend, whose waits
// have a limit: SDL's client of the same server would wait for it for ever
// (this test would then hang in the first count). Once the server runs again
// the same device reaches it.
TEST(WaveOutSelection, AServerThatDoesNotAnswerKeepsItsBackendAndIsReachedOnceItRuns)
{
    if (!test::PrivateSoundServer::Available())
        GTEST_SKIP() << "pulseaudio is not installed";
    test::PrivateSoundServer server("tolvo-hung");
    ASSERT_TRUE(server.Running());
    test::ScopedEnvironment environment;
    environment.Set("PULSE_SERVER", server.Address());
    environment.Unset("TOLVO_AUDIO");
    auto device = CreateWaveOutDeviceFromEnvironment();
    ASSERT_NE(device, nullptr);

    server.Hold(true);
    EXPECT_EQ(device->DeviceCount(), 0); // after the connect's limit

    server.Hold(false);
    EXPECT_EQ(device->DeviceCount(), 1);
}

// Settings the program cannot use are named, one line each; usable ones and
// unset ones say nothing.
TEST(BackendSettings, InvalidValuesAreNamed)
{
    struct Case {
        const char* variable;
        const char* value;
        bool valid;
    };
    const Case cases[] = {
        { "TOLVO_VIDEO", "sdl", true },
        { "TOLVO_VIDEO", "Memory", true },
        { "TOLVO_VIDEO", "memroy", false },
        { "TOLVO_SCREEN", "480x640", true },
        { "TOLVO_SCREEN", "480", false },
        { "TOLVO_SCREEN", "0x10", false },
        { "TOLVO_SCREEN", "20000x10", false },
        { "TOLVO_ROTATION", "0", true },
        { "TOLVO_ROTATION", "270", true },
        { "TOLVO_ROTATION", "4", true },
        { "TOLVO_ROTATION", "45", false },
        { "TOLVO_ROTATION", "left", false },
        { "TOLVO_AUDIO", "sim", true },
        { "TOLVO_AUDIO", "wav:/tmp/x.wav", true },
        { "TOLVO_AUDIO", "pulse", true },
        { "TOLVO_AUDIO", "wav:", false },
        { "TOLVO_AUDIO", "alsa", false },
    };
    test::ScopedEnvironment clean;
    for (const char* name : { "TOLVO_VIDEO", "TOLVO_SCREEN", "TOLVO_ROTATION", "TOLVO_AUDIO" })
        clean.Unset(name);
    EXPECT_TRUE(InvalidBackendSettings().empty());
    for (const Case& c : cases) {
        test::ScopedEnvironment environment;
        environment.Set(c.variable, c.value);
        const std::vector<std::string> lines = InvalidBackendSettings();
        if (c.valid) {
            EXPECT_TRUE(lines.empty()) << c.variable << "=" << c.value;
            continue;
        }
        ASSERT_EQ(lines.size(), 1u) << c.variable << "=" << c.value;
        EXPECT_EQ(lines[0].rfind(std::string(c.variable) + "=" + c.value + " is not ", 0), 0u) << lines[0];
    }
}

} // namespace
} // namespace tolvo
