// The tolvo-play contract: --info keys, --output WAV, --seek and --length,
// exit codes and one-line errors.

#include "EngineFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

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
    static Result Run(const std::string& args) { return RunIn("", args); }
    // The same under a file size limit of `kib` KiB (bash's ulimit -f): a
    // write beyond it fails as on a full disk.
    static Result RunLimited(int kib, const std::string& args)
    {
        return RunIn("ulimit -f " + std::to_string(kib) + "; exec ", args);
    }
    // Runs `prefix` + tolvo-play `args` through bash.
    static Result RunIn(const std::string& prefix, const std::string& args)
    {
        const std::string errFile = (*folder_ / "stderr.txt").string();
        const std::string command
            = prefix + std::string(TOLVO_BIN_DIR) + "/tolvo-play " + args + " 2>'" + errFile + "'";
        const test::CommandOutput run = test::CaptureCommand(prefix.empty() ? command : "bash -c \"" + command + "\"");
        Result result;
        result.out = run.out;
        result.status = run.status;
        const auto err = test::ReadBytes(errFile);
        result.err.assign(err.begin(), err.end());
        return result;
    }
    static std::string Quote(const test::fs::path& path) { return "'" + path.string() + "'"; }

    // The RIFF and data sizes of a WAV file agree with its length.
    static bool RiffSizesAgree(const test::fs::path& path)
    {
        const auto bytes = test::ReadBytes(path);
        if (bytes.size() < 44)
            return false;
        const auto le32 = [&](size_t at) {
            return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t(bytes[at + 3]) << 24;
        };
        return le32(4) == bytes.size() - 8 && le32(40) == bytes.size() - 44;
    }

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

    // Starts tolvo-play writing a 20-minute item (the good file's frames
    // repeated, far longer than any run) to `output`, stderr to `errors`,
    // and returns its pid once audio is being written (or after 20 s).
    static pid_t StartLongRun(const std::string& name, const test::fs::path& output, const std::string& errors)
    {
        const std::vector<uint8_t> good = test::ReadBytes(tone_);
        std::vector<uint8_t> long20min;
        for (int i = 0; i < 400; ++i)
            long20min.insert(long20min.end(), good.begin(), good.end());
        const auto input = test::WriteBytes(*folder_, name, long20min);
        const std::string program = std::string(TOLVO_BIN_DIR) + "/tolvo-play";
        const std::string outputText = output.string();
        const std::string inputText = input.string();
        char* argv[] = { const_cast<char*>(program.c_str()), const_cast<char*>("--output"),
            const_cast<char*>(outputText.c_str()), const_cast<char*>(inputText.c_str()), nullptr };
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t child = 0;
        const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            return -1;
        for (int i = 0; i < 2000; ++i) {
            std::error_code ignored;
            if (test::fs::exists(output, ignored) && test::fs::file_size(output, ignored) > 100000)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return child;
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

// --info gives the year, genre and comment that the encoders' own taggers
// wrote: lame's ID3v2 and ID3v1 tags (genre as a number or a name), and
// oggenc's DATE, GENRE and COMMENT; the other fields stay as they were.
TEST_F(TolvoPlayTest, InfoGivesYearGenreAndCommentTheTaggersWrote)
{
    const std::string wav = (*folder_ / "details.wav").string();
    ASSERT_EQ(test::CaptureCommand("sox -n -r 16000 -c 1 -b 16 '" + wav + "' synth 1 sine 440 2>&1").status, 0);
    struct Case {
        const char* name;
        std::string path;
        std::string encode; // the command that writes `path` from the WAV
        const char* lines;
    };
    const std::string id3v2 = (*folder_ / "details-v2.mp3").string();
    const std::string id3v1 = (*folder_ / "details-v1.mp3").string();
    const std::string named = (*folder_ / "details-named.mp3").string();
    const std::string ogg = (*folder_ / "details.ogg").string();
    const Case cases[] = {
        { "ID3v2", id3v2,
            "lame --quiet -b 64 --add-id3v2 --tt Song --ty 1999 --tg Rock --tc 'Nice one' '" + wav + "' '" + id3v2
                + "'",
            "title: Song\nartist: \nalbum: \nyear: 1999\ntrack: \ngenre: Rock\ncomment: Nice one\n" },
        { "ID3v1", id3v1,
            "lame --quiet -b 64 --id3v1-only --tt Song --ty 1987 --tg Jazz --tc Short '" + wav + "' '" + id3v1 + "'",
            "title: Song\nartist: \nalbum: \nyear: 1987\ntrack: \ngenre: Jazz\ncomment: Short\n" },
        { "a genre by name", named,
            "lame --quiet -b 64 --id3v2-only --ty 2004 --tg Chiptune '" + wav + "' '" + named + "'",
            "year: 2004\ntrack: \ngenre: Chiptune\n" },
        { "Vorbis", ogg, "oggenc -Q -t Song -d 2020-05-06 -G Jazz -c 'COMMENT=Hi there' -o '" + ogg + "' '" + wav + "'",
            "title: Song\nartist: \nalbum: \nyear: 2020\ntrack: \ngenre: Jazz\ncomment: Hi there\n" },
    };
    for (const Case& c : cases) {
        ASSERT_EQ(test::CaptureCommand(c.encode + " 2>&1").status, 0) << c.encode;
        const Result result = Run("--info " + Quote(c.path));
        ASSERT_EQ(result.status, 0) << c.name << ": " << result.err;
        EXPECT_NE(result.out.find(c.lines), std::string::npos) << c.name << ":\n" << result.out;
    }
}

// The 16-bit samples of a WAV file as the sink writes it (44-byte header).
std::vector<int16_t> WavSamples(const test::fs::path& path)
{
    const auto bytes = test::ReadBytes(path);
    std::vector<int16_t> samples;
    for (size_t i = 44; i + 1 < bytes.size(); i += 2)
        samples.push_back(static_cast<int16_t>(bytes[i] | bytes[i + 1] << 8));
    return samples;
}

double RmsDb(const std::vector<int16_t>& samples)
{
    double sum = 0;
    for (const int16_t s : samples)
        sum += double(s) * s;
    return 10 * std::log10(sum / double(std::max<size_t>(samples.size(), 1)));
}

size_t FullScaleCount(const std::vector<int16_t>& samples)
{
    const auto atFullScale = [](int16_t s) { return s >= 32767 || s <= -32767; };
    return static_cast<size_t>(std::count_if(samples.begin(), samples.end(), atFullScale));
}

// A tagged gain changes the output level by its decibels in track mode, the
// album gain in album mode, and nothing when off; a gain that would push the
// peak past full scale is lowered to the peak, so nothing clips.
TEST_F(TolvoPlayTest, ReplayGainScalesTheLevelWithoutClipping)
{
    const std::string quiet = (*folder_ / "rg-quiet.wav").string();
    const std::string loud = (*folder_ / "rg-loud.wav").string();
    ASSERT_EQ(
        test::CaptureCommand("sox -n -r 44100 -c 2 -b 16 '" + quiet + "' synth 1 sine 440 vol 0.25 2>&1").status, 0);
    ASSERT_EQ(
        test::CaptureCommand("sox -n -r 44100 -c 2 -b 16 '" + loud + "' synth 1 sine 440 vol 0.97 2>&1").status, 0);
    const std::string mp3 = (*folder_ / "rg.mp3").string();
    const std::string ogg = (*folder_ / "rg.ogg").string();
    const std::string loudOgg = (*folder_ / "rg-loud.ogg").string();
    ASSERT_EQ(test::CaptureCommand("lame --quiet -b 128 '" + quiet + "' '" + mp3
                  + "'"
                    " && mid3v2 --TXXX 'REPLAYGAIN_TRACK_GAIN:-6.00 dB'"
                    " --TXXX 'replaygain_album_gain:-3.5 dB' '"
                  + mp3 + "' 2>&1")
                  .status,
        0);
    ASSERT_EQ(
        test::CaptureCommand("oggenc -Q -c 'REPLAYGAIN_TRACK_GAIN=-6.00 dB' -c 'REPLAYGAIN_ALBUM_GAIN=+2.25 dB' -o '"
            + ogg + "' '" + quiet + "' 2>&1")
            .status,
        0);
    ASSERT_EQ(test::CaptureCommand("oggenc -Q -o '" + loudOgg + "' '" + loud + "' 2>&1").status, 0);

    const auto decode = [&](const std::string& mode, const std::string& input) {
        const auto out = *folder_ / "rg-out.wav";
        const Result result = Run("--replaygain " + mode + " --output " + Quote(out) + " " + Quote(input));
        EXPECT_EQ(result.status, 0) << result.err;
        return WavSamples(out);
    };
    struct Case {
        const char* mode;
        std::string input;
        double gainDb;
    };
    const Case cases[] = {
        { "off", mp3, 0.0 },
        { "track", mp3, -6.0 },
        { "album", mp3, -3.5 },
        { "off", ogg, 0.0 },
        { "track", ogg, -6.0 },
        { "album", ogg, 2.25 },
    };
    for (const Case& c : cases) {
        const std::vector<int16_t> plain = decode("off", c.input);
        const std::vector<int16_t> gained = decode(c.mode, c.input);
        ASSERT_EQ(gained.size(), plain.size()) << c.mode << " " << c.input;
        EXPECT_NEAR(RmsDb(gained) - RmsDb(plain), c.gainDb, 0.1) << c.mode << " " << c.input;
    }

    // +12 dB on a tone whose peak is near full scale: lowered to the peak.
    const std::vector<int16_t> plain = decode("off", loudOgg);
    ASSERT_FALSE(plain.empty());
    const auto [low, high] = std::minmax_element(plain.begin(), plain.end());
    const int peak = std::max(int(*high), -int(*low));
    char peakText[32];
    std::snprintf(peakText, sizeof peakText, "%.6f", peak * 1.001 / 32768);
    ASSERT_EQ(test::CaptureCommand("vorbiscomment -w -t 'REPLAYGAIN_TRACK_GAIN=+12.00 dB' -t 'REPLAYGAIN_TRACK_PEAK="
                  + std::string(peakText) + "' '" + loudOgg + "' 2>&1")
                  .status,
        0);
    const std::vector<int16_t> gained = decode("track", loudOgg);
    EXPECT_LE(FullScaleCount(gained), FullScaleCount(plain));
    EXPECT_NEAR(RmsDb(gained) - RmsDb(decode("off", loudOgg)), 20 * std::log10(32768 / (peak * 1.001)), 0.1);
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
    std::vector<uint8_t> noise(20000);
    uint32_t seed = 7;
    for (uint8_t& byte : noise)
        byte = static_cast<uint8_t>((seed = seed * 1664525 + 1013904223) >> 24);
    const auto random = test::WriteBytes(*folder_, "random.mp3", noise);
    // A picture under a music name; a run of lone frame headers (each says
    // 417 bytes, none is followed by another at that distance); an ID3v2 tag
    // that claims 256 MiB and holds noise.
    const uint8_t pngSignature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
    std::vector<uint8_t> picture(std::begin(pngSignature), std::end(pngSignature));
    picture.resize(sizeof pngSignature + 4000);
    std::copy(noise.begin(), noise.begin() + 4000, picture.begin() + sizeof pngSignature);
    const auto mislabelled = test::WriteBytes(*folder_, "picture.mp3", picture);
    std::vector<uint8_t> syncs;
    for (int i = 0; i < 4000; ++i)
        syncs.insert(syncs.end(), { 0xFF, 0xFB, 0x90, 0x64, 0x00 });
    const auto headers = test::WriteBytes(*folder_, "headers.mp3", syncs);
    const uint8_t hugeTagHeader[] = { 'I', 'D', '3', 4, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F };
    std::vector<uint8_t> hugeTag(std::begin(hugeTagHeader), std::end(hugeTagHeader));
    hugeTag.resize(sizeof hugeTagHeader + noise.size());
    std::copy(noise.begin(), noise.end(), hugeTag.begin() + sizeof hugeTagHeader);
    const auto tagOnly = test::WriteBytes(*folder_, "tag_only.mp3", hugeTag);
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
        { "--output " + out + " " + Quote(random), 1 },
        { "--info " + Quote(mislabelled), 1 },
        { "--output " + out + " " + Quote(headers), 1 },
        { "--output " + out + " " + Quote(tagOnly), 1 },
        { "--output " + out + " " + Quote(*folder_ / "missing.mp3"), 1 },
        { "--output " + out + " -- --help", 1 }, // a file of that name, which is not there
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

// Damaged copies of a good file play what is good in them, to the end,
// with exit status 0: cut in the middle of a frame, behind an ID3v2 tag that
// claims more than the file holds, with a CBR tag frame whose frame count is
// absurd.
TEST_F(TolvoPlayTest, DamagedFilesPlayTheirGoodFrames)
{
    const auto whole = *folder_ / "reference.wav";
    ASSERT_EQ(Run("--output " + Quote(whole) + " " + Quote(tone_)).status, 0);
    const int64_t total = WavFrames(whole);
    const std::vector<uint8_t> good = test::ReadBytes(tone_);
    const std::string infoTag = "Info";
    const auto tag = std::search(good.begin(), good.end(), infoTag.begin(), infoTag.end());
    ASSERT_NE(tag, good.end()) << "lame writes an Info frame into CBR files";

    std::vector<uint8_t> cut(good.begin(), good.begin() + good.size() / 2 + 100);
    std::vector<uint8_t> hugeTag = { 'I', 'D', '3', 4, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F };
    hugeTag.insert(hugeTag.end(), good.begin(), good.end());
    std::vector<uint8_t> absurdCount = good;
    const size_t countAt = size_t(tag - good.begin()) + 8; // after the flags
    std::fill_n(absurdCount.begin() + countAt, 4, 0xFF);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int64_t expectedFrames;
    };
    const Case cases[] = {
        { "cut.mp3", cut, total / 2 },
        { "huge_tag.mp3", hugeTag, total },
        { "absurd_count.mp3", absurdCount, total },
    };
    for (const Case& c : cases) {
        const auto input = test::WriteBytes(*folder_, c.name, c.bytes);
        const auto output = *folder_ / (std::string(c.name) + ".wav");
        const Result result = Run("--output " + Quote(output) + " " + Quote(input));
        EXPECT_EQ(result.status, 0) << c.name << ": " << result.err;
        // Whole frames only: the cut one, and the tag frame heard as audio
        // when its tag is not believed, make up to two frames of difference.
        EXPECT_NEAR(WavFrames(output), c.expectedFrames, 2 * 1152) << c.name;
    }
}

// Ctrl-C while a long item is written to a WAV file: tolvo-play stops the
// player, completes the file and exits 0 without a word.
TEST_F(TolvoPlayTest, InterruptStopsCleanlyWithAValidFile)
{
    const auto output = *folder_ / "interrupted.wav";
    const std::string errors = (*folder_ / "interrupted.txt").string();
    const pid_t child = StartLongRun("long.mp3", output, errors);
    ASSERT_GT(child, 0);
    ASSERT_EQ(kill(child, SIGINT), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_GT(WavFrames(output), 0) << "the WAV header must describe the audio written";
    EXPECT_TRUE(test::ReadBytes(errors).empty());
}

// --length stops writing at the limit: under a file size limit just above
// the 1.5 s asked for (the rest of the item would not fit), the run succeeds
// with exactly that audio and RIFF sizes that agree with the file.
TEST_F(TolvoPlayTest, LengthStopsWritingAtTheLimit)
{
    const auto part = *folder_ / "limited.wav";
    const Result result = RunLimited(300, "--seek 1000 --length 1500 --output " + Quote(part) + " " + Quote(tone_));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(WavFrames(part), 44100 * 3 / 2);
    EXPECT_TRUE(RiffSizesAgree(part));

    const auto nothing = *folder_ / "nothing.wav";
    ASSERT_EQ(Run("--length 0 --output " + Quote(nothing) + " " + Quote(tone_)).status, 0);
    EXPECT_EQ(WavFrames(nothing), 0);
    EXPECT_TRUE(RiffSizesAgree(nothing));
}

// A disk that fills while --output writes: the error names the output file
// and the cause, and what was written stays a valid WAV file.
TEST_F(TolvoPlayTest, FullDiskNamesTheOutput)
{
    const auto full = *folder_ / "full.wav";
    const Result result = RunLimited(64, "--output " + Quote(full) + " " + Quote(tone_));
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find(full.string() + ": writing stopped (no space left"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("sound device"), std::string::npos) << result.err;
    EXPECT_TRUE(RiffSizesAgree(full));
}

// --output never destroys an input: an output that is one of the inputs
// (by name or through a hard link) is refused, and the file is created only
// once the input has opened.
TEST_F(TolvoPlayTest, OutputNeverDestroysAnInput)
{
    const auto copy = *folder_ / "precious.mp3";
    const std::vector<uint8_t> original = test::ReadBytes(tone_);
    test::WriteBytes(*folder_, "precious.mp3", original);
    const auto link = *folder_ / "precious-link.wav";
    std::error_code ignored;
    test::fs::remove(link, ignored);
    test::fs::create_hard_link(copy, link);
    for (const auto& output : { copy, link }) {
        const Result result = Run("--output " + Quote(output) + " " + Quote(copy));
        EXPECT_EQ(result.status, 2) << output;
        EXPECT_NE(result.err.find("refusing to overwrite"), std::string::npos) << result.err;
        EXPECT_EQ(test::ReadBytes(copy), original) << output;
    }

    const auto junk = test::WriteBytes(*folder_, "not-music.mp3", std::vector<uint8_t>(3000, 0x5A));
    const auto kept = test::WriteBytes(*folder_, "kept.wav", { 'k', 'e', 'e', 'p' });
    EXPECT_EQ(Run("--output " + Quote(kept) + " " + Quote(junk)).status, 1);
    EXPECT_EQ(test::ReadBytes(kept), (std::vector<uint8_t> { 'k', 'e', 'e', 'p' }));
    const auto fresh = *folder_ / "never-made.wav";
    EXPECT_EQ(Run("--output " + Quote(fresh) + " " + Quote(*folder_ / "missing.mp3")).status, 1);
    EXPECT_FALSE(test::fs::exists(fresh));
}

// Tag text with control characters cannot forge --info lines.
TEST_F(TolvoPlayTest, InfoEscapesControlCharactersInTags)
{
    const auto forged = test::MakeMp3(
        *folder_, "forged", 1.0, 44100, 2, "-b 128 --add-id3v2 --tt \"$(printf 'Line\\nartist: Forged\\tX')\"");
    ASSERT_FALSE(forged.empty());
    const Result result = Run("--info " + Quote(forged));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("title: Line\\nartist: Forged\\tX\n"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("\nartist: Forged"), std::string::npos) << result.out;
    size_t artists = 0;
    for (size_t at = result.out.find("artist: "); at != std::string::npos; at = result.out.find("artist: ", at + 1))
        ++artists;
    EXPECT_EQ(artists, 2u) << result.out; // the artist line, and the escaped text inside the title
}

// SIGTERM ends tolvo-play at once, wherever it is (status 128 + 15), and the
// WAV file written so far is still valid.
TEST_F(TolvoPlayTest, TerminateEndsAtOnce)
{
    const auto output = *folder_ / "terminated.wav";
    const pid_t child = StartLongRun("long-term.mp3", output, (*folder_ / "terminated.txt").string());
    ASSERT_GT(child, 0);
    ASSERT_EQ(kill(child, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    // The sink writes the audio before the header that counts it, so a kill
    // between the two leaves a header that describes a whole prefix.
    const auto bytes = test::ReadBytes(output);
    ASSERT_GE(bytes.size(), 44u);
    const uint32_t dataSize = bytes[40] | bytes[41] << 8 | bytes[42] << 16 | uint32_t(bytes[43]) << 24;
    EXPECT_GT(dataSize, 0u);
    EXPECT_LE(dataSize, bytes.size() - 44);
}

} // namespace
} // namespace tolvo
