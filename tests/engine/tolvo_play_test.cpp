// The tolvo-play contract: --info keys, --output WAV, --seek and --length,
// exit codes and one-line errors.

#include "EngineFixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <sstream>
#include <string>

namespace tolvo {
namespace {

using test::TempFolder;

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

class TolvoPlayTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder_ = new TempFolder("tolvo_play");
        tone_ = test::MakeMp3(*folder_, "tone", 3.0, 44100, 2, "-b 128 --tt Title --ta Artist --tl Album --add-id3v2");
    }
    static void TearDownTestSuite()
    {
        delete folder_;
        folder_ = nullptr;
    }
    void SetUp() override { ASSERT_FALSE(tone_.empty()) << "sox and lame are needed to make the test files"; }

    // Runs tolvo-play with `args` (already quoted); stdout and stderr kept.
    static Result Run(const std::string& args)
    {
        const std::string errFile = (*folder_ / "stderr.txt").string();
        const std::string command = std::string(TOLVO_BIN_DIR) + "/tolvo-play " + args + " 2>'" + errFile + "'";
        Result result;
        std::FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr)
            return result;
        std::array<char, 4096> chunk;
        size_t got = 0;
        while ((got = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
            result.out.append(chunk.data(), got);
        const int status = pclose(pipe);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        const auto err = test::ReadBytes(errFile);
        result.err.assign(err.begin(), err.end());
        return result;
    }
    static std::string Quote(const test::fs::path& path) { return "'" + path.string() + "'"; }

    // Sample frames of a 16-bit stereo WAV file as the sink writes it
    // (44-byte header); -1 when it is not such a file.
    static int64_t WavFrames(const test::fs::path& path)
    {
        const auto bytes = test::ReadBytes(path);
        if (bytes.size() < 44 || std::string(bytes.begin(), bytes.begin() + 4) != "RIFF")
            return -1;
        const uint32_t dataSize = bytes[40] | bytes[41] << 8 | bytes[42] << 16 | uint32_t(bytes[43]) << 24;
        if (dataSize != bytes.size() - 44)
            return -1;
        return dataSize / 4;
    }

    static TempFolder* folder_;
    static test::fs::path tone_;
};

TempFolder* TolvoPlayTest::folder_ = nullptr;
test::fs::path TolvoPlayTest::tone_;

TEST_F(TolvoPlayTest, InfoPrintsEveryKey)
{
    const Result result = Run("--info " + Quote(tone_));
    ASSERT_EQ(result.status, 0) << result.err;
    std::istringstream lines(result.out);
    std::vector<std::string> keys;
    std::string line;
    while (std::getline(lines, line))
        keys.push_back(line.substr(0, line.find(':')));
    const std::vector<std::string> expected = { "kind", "channels", "samplerate", "bitrate", "duration_ms", "title",
                                                "artist", "album", "year", "track", "genre", "comment" };
    EXPECT_EQ(keys, expected);
    EXPECT_NE(result.out.find("kind: mp3\n"), std::string::npos);
    EXPECT_NE(result.out.find("channels: 2\n"), std::string::npos);
    EXPECT_NE(result.out.find("samplerate: 44100\n"), std::string::npos);
    EXPECT_NE(result.out.find("bitrate: 128\n"), std::string::npos);
    EXPECT_NE(result.out.find("title: Title\n"), std::string::npos);
    EXPECT_NE(result.out.find("genre: \n"), std::string::npos); // empty values keep the space
}

TEST_F(TolvoPlayTest, OutputSeekAndLengthGiveExactAudio)
{
    const auto whole = *folder_ / "whole.wav";
    Result result = Run("--output " + Quote(whole) + " " + Quote(tone_));
    ASSERT_EQ(result.status, 0) << result.err;
    const int64_t total = WavFrames(whole);
    EXPECT_NEAR(total, 3 * 44100, 3 * 1152);

    const auto part = *folder_ / "part.wav";
    result = Run("--seek 1000 --length 1500 --output " + Quote(part) + " " + Quote(tone_));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(WavFrames(part), 44100 * 3 / 2);

    const auto tail = *folder_ / "tail.wav";
    result = Run("--seek 2000 --output " + Quote(tail) + " " + Quote(tone_));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NEAR(WavFrames(tail), total - 2 * 44100, 1152);
}

TEST_F(TolvoPlayTest, ExitCodesAndOneLineErrors)
{
    const auto junk = test::WriteBytes(*folder_, "junk.mp3", std::vector<uint8_t>(3000, 0x5A));
    const auto empty = test::WriteBytes(*folder_, "empty.mp3", {});
    const auto out = Quote(*folder_ / "x.wav");
    struct Case {
        std::string args;
        int status;
    };
    const Case cases[] = {
        { "", 2 },
        { "--bogus " + Quote(tone_), 2 },
        { "--seek", 2 },
        { "--seek -5 " + Quote(tone_), 2 },
        { "--length 1x " + Quote(tone_), 2 },
        { "--output " + out + " " + Quote(tone_) + " " + Quote(tone_), 2 },
        { "--output " + out + " " + Quote(junk), 1 },
        { "--output " + out + " " + Quote(empty), 1 },
        { "--output " + out + " " + Quote(*folder_ / "missing.mp3"), 1 },
        { "--output " + out + " --seek 60000 " + Quote(tone_), 1 },
        { "--info http://localhost:1/stream", 1 },
        { "--output /nonexistent-folder/x.wav " + Quote(tone_), 1 },
    };
    for (const Case& c : cases) {
        const Result result = Run(c.args);
        EXPECT_EQ(result.status, c.status) << c.args << "\n" << result.err;
        ASSERT_FALSE(result.err.empty()) << c.args;
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << c.args << ": " << result.err;
        EXPECT_EQ(result.err.rfind("tolvo-play: ", 0), 0u) << result.err;
    }
}

} // namespace
} // namespace tolvo
