// tolvo-play's sound options heard in what it writes: --effect, --bass and
// --eq change the PCM that reaches the output as they must, and bad values
// are usage errors.
#include "../support/TestFolders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Builds small 16-bit WAV files in memory, runs the tolvo-play program on them through the command
// line and compares the samples or loudness it writes with values worked out by hand. The sound
// tests share one path: WriteWav stores the input in a common temporary folder, RunTolvoPlay
// returns the exit status, and ReadSamples loads the result. Output names are reused within a
// test, so a result must be read before the next run replaces it. The last test looks at exit
// statuses and help text instead.
const std::string TolvoPlay = std::string(TOLVO_BIN_DIR) + "/tolvo-play";

const tolvo::test::TempFolder& Folder()
{
    // Created on first use and shared by the tests of this process, so input files need distinct
    // names.
    static const tolvo::test::TempFolder folder("tolvo-play-sound");
    return folder;
}

int RunTolvoPlay(const std::string& arguments)
{
    // The arguments reach the command line unquoted, so paths and options must hold no spaces or
    // shell characters.
    return tolvo::test::CaptureCommand(TolvoPlay + " " + arguments + " 2>/dev/null").status;
}

void PutLe(std::vector<uint8_t>& out, uint32_t value, int bytes)
{
    // Lowest byte first: 8000 (0x1F40) in 4 bytes gives 40 1F 00 00. At most 4 bytes, since a
    // 32-bit value can't be shifted by 32.
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A 16-bit PCM WAV file of the samples.
std::string WriteWav(const std::string& name, int rate, int channels, const std::vector<int16_t>& samples)
{
    std::vector<uint8_t> file = { 'R', 'I', 'F', 'F' };
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus 2 bytes a sample. 8000
    // samples give 16036.
    PutLe(file, static_cast<uint32_t>(36 + samples.size() * 2), 4);
    for (char c : std::string("WAVEfmt "))
        file.push_back(static_cast<uint8_t>(c));
    PutLe(file, 16, 4);
    PutLe(file, 1, 2);
    PutLe(file, static_cast<uint32_t>(channels), 2);
    PutLe(file, static_cast<uint32_t>(rate), 4);
    PutLe(file, static_cast<uint32_t>(rate * channels * 2), 4);
    PutLe(file, static_cast<uint32_t>(channels * 2), 2);
    PutLe(file, 16, 2);
    for (char c : std::string("data"))
        file.push_back(static_cast<uint8_t>(c));
    PutLe(file, static_cast<uint32_t>(samples.size() * 2), 4);
    for (int16_t s : samples)
        PutLe(file, static_cast<uint16_t>(s), 2);
    const std::string path = (Folder() / name).string();
    std::FILE* out = std::fopen(path.c_str(), "wb");
    std::fwrite(file.data(), 1, file.size(), out);
    // Closing flushes the buffered bytes, which must be on disk before tolvo-play opens the path.
    std::fclose(out);
    return path;
}

// The samples of a 16-bit PCM WAV file that tolvo-play wrote (44-byte header).
std::vector<int16_t> ReadSamples(const std::string& path)
{
    const std::string bytes = tolvo::test::ReadAll(path);
    std::vector<int16_t> samples;
    // A file with no samples after the header gives an empty vector, and an odd last byte is
    // ignored. The uint8_t casts stop sign extension: bytes 18 FC join to 0xFC18, which is -1000.
    for (size_t i = 44; i + 1 < bytes.size(); i += 2)
        samples.push_back(
            static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8));
    return samples;
}

std::vector<int16_t> Tone(double frequency, int rate, int frames, double amplitude)
{
    std::vector<int16_t> samples;
    for (int n = 0; n < frames; ++n)
        samples.push_back(static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * frequency * n / rate))));
    return samples;
}

// `from` must be below the sample count, or the divisor becomes zero or wraps around.
double Rms(const std::vector<int16_t>& samples, size_t from)
{
    double sum = 0;
    for (size_t i = from; i < samples.size(); ++i)
        sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(samples.size() - from));
}

TEST(TolvoPlaySoundOptions, EffectsShapeTheOutput)
{
    // With a single non-zero sample, each repeat stands alone at its own frame.
    std::vector<int16_t> impulse(8000, 0);
    impulse[0] = 20000;
    const std::string input = WriteWav("impulse.wav", 8000, 1, impulse);
    // At 8 kHz a millisecond is 8 frames, so echo:300:50 repeats every 2400 frames at half the
    // level before; a fourth repeat at 9600 would fall past the end. A delay sounds once: 25 % of
    // 20000 is 5000 at frame 2000, then silence. Without values it is 100 ms at 20 %.
    const struct {
        const char* effect;
        std::vector<std::pair<int, int>> expected; // frame, sample
    } cases[] = {
        { "echo:300:50", { { 0, 20000 }, { 2400, 10000 }, { 4800, 5000 }, { 7200, 2500 } } },
        { "delay:250:25", { { 0, 20000 }, { 2000, 5000 }, { 4000, 0 } } },
        { "delay", { { 0, 20000 }, { 800, 4000 }, { 1600, 0 } } },
    };
    for (const auto& c : cases) {
        const std::string output = (Folder() / "effect.wav").string();
        ASSERT_EQ(RunTolvoPlay("--effect " + std::string(c.effect) + " --output " + output + " " + input), 0)
            << c.effect;
        const std::vector<int16_t> out = ReadSamples(output);
        // The output is as long as the input: no tail is added for repeats still to come.
        ASSERT_EQ(out.size(), impulse.size()) << c.effect;
        size_t nonZero = 0;
        for (int16_t s : out)
            nonZero += s != 0;
        size_t expectedNonZero = 0;
        for (const auto& [frame, sample] : c.expected) {
            EXPECT_EQ(out[static_cast<size_t>(frame)], sample) << c.effect << " at " << frame;
            expectedNonZero += sample != 0;
        }
        // Equal counts, with the expected frames already matched, prove that no other frame holds
        // sound.
        EXPECT_EQ(nonZero, expectedNonZero) << c.effect;
    }
}

TEST(TolvoPlaySoundOptions, WidenSpreadsTheChannelsApart)
{
    // Constant levels make the expected result the same in every frame. Samples are interleaved,
    // so indexes 100 and 101 are left and right of frame 50.
    std::vector<int16_t> stereo;
    for (int n = 0; n < 4000; ++n) {
        stereo.push_back(10000);
        stereo.push_back(2000);
    }
    const std::string input = WriteWav("stereo.wav", 8000, 2, stereo);
    const std::string output = (Folder() / "widen.wav").string();
    ASSERT_EQ(RunTolvoPlay("--effect widen:50 --output " + output + " " + input), 0);
    const std::vector<int16_t> out = ReadSamples(output);
    ASSERT_EQ(out.size(), stereo.size());
    // L' = (L + (L - R) / 2) x gain, R' = (R - (L - R) / 2) x gain; gain 81 % at 50.
    EXPECT_EQ(out[100], 14000 * 81 / 100);
    // Half the difference is 4000, so the right channel crosses zero to -2000, then -1620 after
    // the gain.
    EXPECT_EQ(out[101], -2000 * 81 / 100);
}

TEST(TolvoPlaySoundOptions, BassAndPreampChangeTheLevel)
{
    const std::string low = WriteWav("low.wav", 44100, 1, Tone(60, 44100, 44100, 8000));
    const std::string middle = WriteWav("middle.wav", 44100, 1, Tone(1000, 44100, 44100, 8000));
    // Level change from input to output in decibels. The first 11025 samples, a quarter second,
    // are skipped so that a filter settling at the start doesn't count. EXPECT is used because
    // ASSERT can't return from a lambda that yields a value.
    auto gainDb = [](const std::string& options, const std::string& input) {
        const std::string output = (Folder() / "level.wav").string();
        EXPECT_EQ(RunTolvoPlay(options + " --output " + output + " " + input), 0) << options;
        const std::vector<int16_t> out = ReadSamples(output);
        const std::vector<int16_t> in = ReadSamples(input);
        return out.size() == in.size() && !out.empty() ? 20 * std::log10(Rms(out, 11025) / Rms(in, 11025)) : -999.0;
    };
    const double lowBoost = gainDb("--bass 20", low);
    const double middleBoost = gainDb("--bass 20", middle);
    // About -8.2 dB: full bass lowers the whole signal, and 1 kHz shows that cut without the
    // boost.
    EXPECT_NEAR(middleBoost, 20 * std::log10(0.39), 0.3);
    EXPECT_GE(lowBoost - middleBoost, 7.0);
    EXPECT_NEAR(gainDb("--bass 0", middle), 0.0, 0.01);
    // The preamp (first of eleven values) applies to WAV too; the bands do not.
    EXPECT_NEAR(gainDb("--eq -6,0,0,0,0,0,0,0,0,0,0", middle), -6.0, 0.5);
    // Ten values are bands alone, with no preamp, so even 12 in each leaves a WAV file's level as
    // it was.
    EXPECT_NEAR(gainDb("--eq 12,12,12,12,12,12,12,12,12,12", middle), 0.0, 0.01);
}

TEST(TolvoPlaySoundOptions, BadValuesAreUsageErrors)
{
    const std::string input = WriteWav("short.wav", 8000, 1, std::vector<int16_t>(80, 0));
    // Unknown names, values out of range, surplus or non-numeric parameters, wrong counts and
    // absent values. Where the value is absent, --info stands in its place, and the status must
    // still be 2.
    const char* bad[] = { "--effect chorus", "--effect echo:0", "--effect echo:6000", "--effect echo:100:0",
        "--effect widen:101", "--effect widen:10:10", "--effect flanger:x", "--bass 21", "--bass -1", "--eq 1,2,3",
        "--eq 0,0,0,0,0,0,0,0,0,21", "--eq 0,0,0,0,0,0,0,0,0,x", "--effect", "--replaygain loud", "--replaygain" };
    for (const char* options : bad)
        EXPECT_EQ(RunTolvoPlay(std::string(options) + " --info " + input), 2) << options;
    // The counterpart of the list above: valid options, with --effect given three times, are
    // accepted together.
    EXPECT_EQ(
        RunTolvoPlay("--effect echo:100:20 --effect widen --effect flanger:30 --bass 5 --eq 0,0,0,0,0,0,0,0,0,0 --info "
            + input),
        0);
    // Only acceptance of the three modes is checked here, not their effect on the level.
    for (const char* mode : { "off", "track", "album" })
        EXPECT_EQ(RunTolvoPlay(std::string("--replaygain ") + mode + " --info " + input), 0) << mode;
    const tolvo::test::CommandOutput help = tolvo::test::CaptureCommand(TolvoPlay + " --help");
    for (const char* option : { "--eq", "--effect", "--bass", "--replaygain", "echo", "delay", "widen", "flanger" })
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
}

} // namespace
