// tolvo-play maps SDL (and the many libraries it pulls in) only when it
// plays on the sound device: --output and --info runs never load it, which
// keeps their memory near a plain decoder's. The dynamic loader's own trace
// (LD_DEBUG=files) lists every library a run loads, linked or dlopen'ed.

#include "../support/TestFolders.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

const std::string TolvoPlay = std::string(TOLVO_BIN_DIR) + "/tolvo-play";
const std::string Demo = std::string(TOLVO_SOURCE_DIR) + "/demo/01 Morning Light.mp3";

// The loader's trace of one tolvo-play run with `arguments`, with the
// tool's own output.
std::string LoaderTrace(const std::string& environment, const std::string& arguments)
{
    const std::string command = "env LD_DEBUG=files " + environment + " '" + TolvoPlay + "' " + arguments
        + " '" + Demo + "' 2>&1 >/dev/null";
    return tolvo::test::CaptureCommand(command).out;
}

bool LoadsSdl(const std::string& trace)
{
    return trace.find("file=libSDL2") != std::string::npos;
}

TEST(TolvoPlayLibrariesTest, PlayingOnTheDeviceLoadsSdl)
{
    // Also shows the trace sees libraries loaded late, so the checks below
    // cannot pass by seeing nothing.
    const std::string trace = LoaderTrace("SDL_AUDIODRIVER=dummy", "--length 100");
    ASSERT_NE(trace.find("file=libc.so"), std::string::npos) << "no loader trace:\n" << trace;
    EXPECT_TRUE(LoadsSdl(trace)) << trace;
}

TEST(TolvoPlayLibrariesTest, WritingAFileNeverLoadsSdl)
{
    const tolvo::test::TempFolder folder("tolvo-play-libs");
    const std::string wav = (folder / "out.wav").string();
    const std::string trace = LoaderTrace("", "--length 100 --output '" + wav + "'");
    EXPECT_FALSE(LoadsSdl(trace)) << trace;
    EXPECT_TRUE(std::filesystem::exists(wav)) << "no output written:\n" << trace;
}

TEST(TolvoPlayLibrariesTest, InfoNeverLoadsSdl)
{
    const std::string trace = LoaderTrace("", "--info");
    ASSERT_NE(trace.find("file=libc.so"), std::string::npos) << "no loader trace:\n" << trace;
    EXPECT_FALSE(LoadsSdl(trace)) << trace;
}

} // namespace
