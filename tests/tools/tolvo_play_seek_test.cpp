// Seeks that cannot be heard: `tolvo-play --seek MS --output` must give, sample
// for sample, mpg123's continuous decode of the same file from the target
// sample on (both keep the encoder's delay and padding: --no-gapless). A
// seek that restarted with an empty bit reservoir or synthesis history
// would differ in its first frames (silence, or a click), one that started
// the filter bank out of phase would round dozens of samples one step
// apart. On arm64 the library's MPEG-2.5 decode keeps a few one-step
// rounding differences that depend on where decoding began, however long
// the preroll: a handful of those is allowed, nothing larger. WAV (PCM and
// ADPCM), Ogg Vorbis and FLAC seeks must give the item's own continuous
// output from the target sample on.
#include "../support/TestFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const std::string TolvoPlay = std::string(TOLVO_BIN_DIR) + "/tolvo-play";

const tolvo::test::TempFolder& Folder()
{
    static const tolvo::test::TempFolder folder("tolvo-play-seek");
    return folder;
}

bool RunQuietly(const std::string& command)
{
    return tolvo::test::CaptureCommand(command + " >/dev/null 2>&1").status == 0;
}

struct Pcm {
    int channels = 0;
    int rate = 0;
    int blockAlign = 0;
    std::string data;
};

uint32_t Le(const std::string& bytes, size_t at, int count)
{
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = value << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
    return value;
}

Pcm ReadWav(const std::string& path)
{
    const std::string bytes = tolvo::test::ReadAll(path);
    Pcm pcm;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        const uint32_t size = Le(bytes, at + 4, 4);
        if (id == "fmt ") {
            pcm.channels = static_cast<int>(Le(bytes, at + 10, 2));
            pcm.rate = static_cast<int>(Le(bytes, at + 12, 4));
            pcm.blockAlign = static_cast<int>(Le(bytes, at + 20, 2));
        } else if (id == "data") {
            pcm.data = bytes.substr(at + 8, size);
            break;
        }
        at += 8 + size + (size & 1);
    }
    return pcm;
}

struct SeekCase {
    const char* name;
    const char* encoder; // made from the case's WAV at `rate` and `channels`
    int rate;
    int channels;
    const char* extension;
};

// How two stretches of 16-bit PCM differ: the samples that differ, the
// largest difference and the first differing sample frame.
struct Difference {
    size_t samples = 0;
    int largest = 0;
    size_t firstFrame = 0;
};

Difference Compare(const std::string& expected, const std::string& got, size_t frameBytes)
{
    Difference difference;
    difference.firstFrame = expected.size() / frameBytes;
    for (size_t at = 0; at + 1 < std::min(expected.size(), got.size()); at += 2) {
        const int step = std::abs(static_cast<int16_t>(Le(expected, at, 2)) - static_cast<int16_t>(Le(got, at, 2)));
        if (step == 0)
            continue;
        difference.firstFrame = std::min(difference.firstFrame, at / frameBytes);
        difference.largest = std::max(difference.largest, step);
        ++difference.samples;
    }
    return difference;
}

// One-step rounding differences allowed after one seek (of 15,000 samples
// and more compared); a filter bank out of phase rounds dozens in MPEG-1
// and MPEG-2 streams.
constexpr size_t RoundingSteps = 4;

class TolvoPlaySeek : public ::testing::TestWithParam<SeekCase> {};

TEST_P(TolvoPlaySeek, OutputAfterASeekIsTheContinuousDecode)
{
    const SeekCase c = GetParam();
    const std::string wav = (Folder() / (std::string(c.name) + ".wav")).string();
    const std::string coded = (Folder() / (std::string(c.name) + c.extension)).string();
    const std::string reference = (Folder() / (std::string(c.name) + "-ref.wav")).string();
    ASSERT_TRUE(RunQuietly("sox -R -n -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) + " -b 16 '"
        + wav + "' synth 8 pinknoise sine 220-3520 gain -8"));
    ASSERT_TRUE(RunQuietly(std::string(c.encoder) + " '" + wav + "' '" + coded + "'"));
    ASSERT_TRUE(RunQuietly("mpg123 -q --no-gapless -w '" + reference + "' '" + coded + "'"));
    const Pcm whole = ReadWav(reference);
    ASSERT_GT(whole.channels, 0);
    const size_t frameBytes = static_cast<size_t>(whole.channels) * 2;

    for (int ms : { 26, 1000, 3333, 6789 }) {
        const std::string output = (Folder() / "seek.wav").string();
        ASSERT_TRUE(RunQuietly(
            TolvoPlay + " --no-gapless --seek " + std::to_string(ms) + " --output '" + output + "' '" + coded + "'"));
        const Pcm after = ReadWav(output);
        const size_t target = static_cast<size_t>(int64_t(double(whole.rate) * ms / 1000.0)) * frameBytes;
        ASSERT_LT(target, whole.data.size());
        const std::string expected = whole.data.substr(target);
        ASSERT_EQ(after.data.size(), expected.size()) << c.name << " at " << ms << " ms";
        const Difference difference = Compare(expected, after.data, frameBytes);
        EXPECT_LE(difference.largest, 1) << c.name << " at " << ms << " ms: first difference at frame "
                                         << difference.firstFrame;
        EXPECT_LE(difference.samples, RoundingSteps)
            << c.name << " at " << ms << " ms: first difference at frame " << difference.firstFrame;
    }
}

// A VBR file behind a VBRI tag frame (as other encoders write them): lame
// writes the audio without a tag of its own, and the test puts a 128 kbit/s
// frame holding "VBRI" with the frame count and size in front. The audio is
// the untagged file's, so mpg123's decode of that is the reference.
TEST(TolvoPlaySeekVbri, OutputAfterASeekIsTheContinuousDecode)
{
    const std::string wav = (Folder() / "vbri.wav").string();
    const std::string bare = (Folder() / "vbri-bare.mp3").string();
    const std::string tagged = (Folder() / "vbri.mp3").string();
    const std::string reference = (Folder() / "vbri-ref.wav").string();
    ASSERT_TRUE(RunQuietly("sox -R -n -r 44100 -c 2 -b 16 '" + wav + "' synth 8 pinknoise sine 220-3520 gain -8"));
    ASSERT_TRUE(RunQuietly("lame --quiet -t -V 6 '" + wav + "' '" + bare + "'"));
    ASSERT_TRUE(RunQuietly("mpg123 -q --no-gapless -w '" + reference + "' '" + bare + "'"));
    const Pcm whole = ReadWav(reference);
    const std::string audio = tolvo::test::ReadAll(bare);
    ASSERT_EQ(whole.channels, 2);

    std::string frame(417, '\0'); // MPEG-1 layer III, 128 kbit/s, 44.1 kHz, joint stereo
    const unsigned char header[] = { 0xFF, 0xFB, 0x90, 0x40 };
    std::memcpy(frame.data(), header, 4);
    auto put = [&](size_t at, uint32_t value, int bytes) { // big-endian, as VBRI is
        for (int i = 0; i < bytes; ++i)
            frame[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * (bytes - 1 - i)));
    };
    std::memcpy(frame.data() + 36, "VBRI", 4);
    put(40, 1, 2); // version
    put(46, static_cast<uint32_t>(audio.size() + frame.size()), 4); // bytes
    put(50, static_cast<uint32_t>(whole.data.size() / 4 / 1152), 4); // frames
    std::FILE* out = std::fopen(tagged.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(frame.data(), 1, frame.size(), out);
    std::fwrite(audio.data(), 1, audio.size(), out);
    std::fclose(out);

    for (int ms : { 1000, 4321, 7000 }) {
        const std::string output = (Folder() / "vbri-seek.wav").string();
        ASSERT_TRUE(RunQuietly(
            TolvoPlay + " --no-gapless --seek " + std::to_string(ms) + " --output '" + output + "' '" + tagged + "'"));
        const std::string expected = whole.data.substr(static_cast<size_t>(int64_t(44100.0 * ms / 1000.0)) * 4);
        const std::string got = ReadWav(output).data;
        ASSERT_EQ(got.size(), expected.size()) << ms;
        EXPECT_TRUE(got == expected) << "after a seek to " << ms << " ms";
    }
}

// Every other format through the Player: the output after a seek is, sample
// for sample, the item's own continuous output from the target on.
struct OtherFormatCase {
    const char* name;
    const char* encoder; // from {wav} to {out}
    int rate;
    int channels;
    const char* extension;
};

class TolvoPlaySeekFormats : public ::testing::TestWithParam<OtherFormatCase> {};

TEST_P(TolvoPlaySeekFormats, OutputAfterASeekIsTheContinuousOutput)
{
    const OtherFormatCase c = GetParam();
    const std::string wav = (Folder() / (std::string(c.name) + "-source.wav")).string();
    const std::string coded = (Folder() / (std::string(c.name) + c.extension)).string();
    const std::string whole = (Folder() / (std::string(c.name) + "-whole.wav")).string();
    ASSERT_TRUE(RunQuietly("sox -R -n -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) + " -b 16 '"
        + wav + "' synth 4 pinknoise sine 220-3520 gain -8"));
    std::string encode = c.encoder;
    encode.replace(encode.find("{wav}"), 5, "'" + wav + "'");
    encode.replace(encode.find("{out}"), 5, "'" + coded + "'");
    ASSERT_TRUE(RunQuietly(encode));
    ASSERT_TRUE(RunQuietly(TolvoPlay + " --output '" + whole + "' '" + coded + "'"));
    const Pcm reference = ReadWav(whole);
    ASSERT_GT(reference.blockAlign, 0);
    ASSERT_EQ(reference.rate, c.rate);
    const size_t frameBytes = static_cast<size_t>(reference.blockAlign);
    if (std::string(c.encoder).starts_with("cp ")) {
        EXPECT_TRUE(reference.data == ReadWav(wav).data) << "16-bit PCM plays its own samples";
    }

    for (int ms : { 1, 999, 2345, 3900 }) {
        const std::string output = (Folder() / "seek-format.wav").string();
        ASSERT_TRUE(
            RunQuietly(TolvoPlay + " --seek " + std::to_string(ms) + " --output '" + output + "' '" + coded + "'"));
        const Pcm after = ReadWav(output);
        const size_t target = static_cast<size_t>(int64_t(c.rate) * ms / 1000) * frameBytes;
        ASSERT_LT(target, reference.data.size());
        EXPECT_TRUE(after.data == reference.data.substr(target))
            << c.name << " at " << ms << " ms: " << after.data.size() / frameBytes << " frames against "
            << (reference.data.size() - target) / frameBytes;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, TolvoPlaySeekFormats,
    ::testing::Values(OtherFormatCase { "WavPcm16", "cp {wav} {out}", 44100, 2, ".wav" },
        OtherFormatCase { "WavPcm8", "sox {wav} -b 8 -e unsigned {out}", 8000, 1, ".wav" },
        OtherFormatCase { "WavPcm24", "sox {wav} -b 24 {out}", 48000, 2, ".wav" },
        OtherFormatCase { "WavMsAdpcm", "sox {wav} -e ms-adpcm {out}", 22050, 2, ".wav" },
        OtherFormatCase { "WavImaAdpcm", "sox {wav} -e ima-adpcm {out}", 11025, 1, ".wav" },
        OtherFormatCase { "Vorbis", "oggenc -Q -q 3 -o {out} {wav}", 44100, 2, ".ogg" },
        OtherFormatCase { "Flac", "flac -s -f {wav} -o {out}", 44100, 2, ".flac" }),
    [](const auto& test) { return std::string(test.param.name); });

INSTANTIATE_TEST_SUITE_P(Files, TolvoPlaySeek,
    ::testing::Values(SeekCase { "Cbr128", "lame --quiet -b 128", 44100, 2, ".mp3" },
        SeekCase { "CbrLowBitrate", "lame --quiet -b 32 --resample 32", 32000, 1, ".mp3" },
        SeekCase { "XingVbr", "lame --quiet -V 6", 44100, 2, ".mp3" },
        SeekCase { "Mpeg2", "lame --quiet -b 32", 22050, 2, ".mp3" },
        SeekCase { "Mpeg25", "lame --quiet -b 16", 11025, 1, ".mp3" },
        SeekCase { "LayerII", "twolame --quiet -b 192", 44100, 2, ".mp2" }),
    [](const auto& test) { return std::string(test.param.name); });

} // namespace
