// tolvo-play against reference decoders. MP3 files are made here with sox
// and lame (CBR 128k, VBR with a Xing tag, mono 22.05 kHz, CBR behind a large
// ID3v2 tag), decoded by `tolvo-play --output`, by madplay and by mpg123, and
// compared by signal-to-noise ratio after aligning.
//
// Thresholds:
//   - mpg123 runs the same decoding library; without its gapless trim the
//     only difference possible is the rule that rounds to 16 bits (today the
//     output is bit for bit the same). 70 dB leaves room for another
//     rounding rule (another build of the library, another CPU's SIMD code)
//     while anything wrong (a lost or repeated frame, swapped channels, a
//     gain left on, the equaliser not flat) falls far below it: one frame
//     dropped out of 1,400 already brings it down to about 30 dB.
//   - madplay is an independent fixed-point decoder; it differs by about
//     1 LSB, near 100 dB here. 60 dB separates that from the faults above
//     with a wide margin for other madplay builds.
// Both references and we are asked to keep every frame (no gapless
// trimming), so the lengths can be compared too: the last frame is decoded.
//
// Gapless decodes (the default) are checked against the source WAV that
// lame encoded: exactly its sample count, aligned at lag 0, and close to it
// by SNR, at several rates, CBR and VBR; and against mpg123's own gapless
// decode, sample for sample.

#include "../support/TestFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::string TolvoPlay = std::string(TOLVO_BIN_DIR) + "/tolvo-play";

const std::string& Folder()
{
    static const tolvo::test::TempFolder folder("tolvo-play-ref"); // removed when the program exits
    static const std::string path = folder.Path().string();
    return path;
}

// Runs a shell command in the UTF-8 C locale (the tools read text in the
// caller's locale); its exit status.
int RunShell(const std::string& command)
{
    const int status = std::system(("export LC_ALL=C.UTF-8; " + command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Capture(const std::string& command) { return tolvo::test::CaptureCommand(command).out; }

struct Pcm {
    int channels = 0;
    int rate = 0;
    std::vector<int16_t> samples; // interleaved
    int64_t Frames() const { return channels ? static_cast<int64_t>(samples.size()) / channels : 0; }
};

uint32_t Le32(const uint8_t* at) { return at[0] | (at[1] << 8) | (at[2] << 16) | (static_cast<uint32_t>(at[3]) << 24); }
uint32_t Le16(const uint8_t* at) { return at[0] | (at[1] << 8); }

// Reads a 16-bit PCM WAV file by its chunks; a data size past the end of
// the file is cut to the file.
bool ReadWav(const std::string& path, Pcm& pcm)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> file { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "WAVE", 4) != 0)
        return false;
    size_t at = 12;
    bool haveFormat = false;
    while (at + 8 <= file.size()) {
        const uint32_t size = Le32(&file[at + 4]);
        const uint8_t* body = &file[at + 8];
        const size_t available = std::min<size_t>(size, file.size() - at - 8);
        if (std::memcmp(&file[at], "fmt ", 4) == 0 && available >= 16) {
            pcm.channels = static_cast<int>(Le16(body + 2));
            pcm.rate = static_cast<int>(Le32(body + 4));
            haveFormat = Le16(body + 14) == 16;
        } else if (std::memcmp(&file[at], "data", 4) == 0 && haveFormat) {
            pcm.samples.resize(available / 2);
            for (size_t i = 0; i < pcm.samples.size(); ++i)
                pcm.samples[i] = static_cast<int16_t>(Le16(body + i * 2));
            return pcm.channels > 0;
        }
        at += 8 + size + (size & 1);
    }
    return false;
}

// The lag of `ours` against `reference` (ours[i] ~ reference[i + lag]) that
// best matches a 4096-frame window taken at `probe` frames into `ours`.
int64_t BestLag(const Pcm& reference, const Pcm& ours, int64_t probe, int64_t from, int64_t to)
{
    const int64_t window = 4096;
    const int ch = ours.channels;
    double best = -1;
    int64_t bestLag = from;
    for (int64_t lag = from; lag <= to; ++lag) {
        if (probe + lag < 0 || probe + lag + window > reference.Frames() || probe + window > ours.Frames())
            continue;
        double dot = 0, energy = 0;
        for (int64_t i = 0; i < window; ++i) {
            const double a = ours.samples[(probe + i) * ch];
            const double b = reference.samples[(probe + lag + i) * ch];
            dot += a * b;
            energy += b * b;
        }
        const double score = energy > 0 ? dot / std::sqrt(energy) : 0;
        if (score > best) {
            best = score;
            bestLag = lag;
        }
    }
    return bestLag;
}

// SNR in dB of `ours` against `reference` over their overlap at `lag`,
// every channel, leaving out `skip` frames at the start of ours.
double Snr(const Pcm& reference, const Pcm& ours, int64_t lag, int64_t skip = 0)
{
    double signal = 0, noise = 0;
    const int ch = ours.channels;
    for (int64_t i = std::max<int64_t>(skip, -lag); i < ours.Frames() && i + lag < reference.Frames(); ++i) {
        for (int c = 0; c < ch; ++c) {
            const double r = reference.samples[(i + lag) * ch + c];
            const double d = r - ours.samples[i * ch + c];
            signal += r * r;
            noise += d * d;
        }
    }
    if (signal == 0)
        return 0;
    return noise == 0 ? 200.0 : 10 * std::log10(signal / noise);
}

struct Sample {
    std::string mp3;
    int rate;
    int channels;
};

// Test files by name, made on first use: 34 s of a noise bed under a
// sweep, different in each channel, so alignment has one clear answer.
const Sample& Make(const std::string& name)
{
    static std::map<std::string, Sample> made;
    if (auto found = made.find(name); found != made.end())
        return found->second;
    const std::string wav = Folder() + "/" + name + ".wav";
    const std::string mp3 = Folder() + "/" + name + ".mp3";
    Sample sample { mp3, 44100, 2 };
    std::string lame = "-b 128";
    if (name == "vbr")
        lame = "-V 4";
    if (name == "mono22") {
        sample = { mp3, 22050, 1 };
        lame = "-m m -b 48";
    }
    const std::string synth = sample.channels == 2 ? "synth 34 pinknoise sine 200-6000 gain -8"
                                                   : "synth 34 sine 150-5000 pinknoise gain -8 remix -";
    EXPECT_EQ(RunShell("sox -R -n -r " + std::to_string(sample.rate) + " -c " + std::to_string(sample.channels)
                  + " -b 16 " + wav + " " + synth),
        0)
        << "sox";
    EXPECT_EQ(RunShell("lame --quiet --noreplaygain " + lame + " " + wav + " " + mp3), 0) << "lame";
    if (name == "tagged") {
        // A 300 KiB ID3v2.3 tag in front (as an embedded cover makes it).
        std::ifstream in(mp3, std::ios::binary);
        const std::vector<char> audio { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
        const uint32_t frame = 300 * 1024, tag = frame + 10;
        std::vector<char> out = { 'I', 'D', '3', 3, 0, 0, char((tag >> 21) & 0x7F), char((tag >> 14) & 0x7F),
            char((tag >> 7) & 0x7F), char(tag & 0x7F), 'P', 'R', 'I', 'V', char(frame >> 24), char(frame >> 16),
            char(frame >> 8), char(frame), 0, 0 };
        out.resize(out.size() + frame, 'x');
        out.insert(out.end(), audio.begin(), audio.end());
        std::ofstream(mp3, std::ios::binary).write(out.data(), static_cast<std::streamsize>(out.size()));
    }
    return made.emplace(name, sample).first->second;
}

Pcm Decode(const std::string& command, const std::string& output)
{
    Pcm pcm;
    EXPECT_EQ(RunShell(command), 0) << command;
    EXPECT_TRUE(ReadWav(output, pcm)) << output;
    return pcm;
}

Pcm Ours(const Sample& s, const std::string& extra = "")
{
    const std::string out = s.mp3 + (extra.empty() ? "" : ".seek") + ".tolvo.wav";
    return Decode(TolvoPlay + " --no-gapless " + extra + " --output " + out + " " + s.mp3, out);
}

Pcm Madplay(const Sample& s)
{
    const std::string out = s.mp3 + ".madplay.wav";
    return Decode("madplay -q -d -o wave:" + out + " " + s.mp3, out);
}

Pcm Mpg123(const Sample& s)
{
    const std::string out = s.mp3 + ".mpg123.wav";
    return Decode("mpg123 -q --no-gapless -w " + out + " " + s.mp3, out);
}

int64_t InfoDurationMs(const Sample& s)
{
    const std::string info = Capture(TolvoPlay + " --info " + s.mp3);
    const size_t at = info.find("duration_ms: ");
    return at == std::string::npos ? -1 : std::atoll(info.c_str() + at + 13);
}

class TolvoPlayReference : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(access(TolvoPlay.c_str(), X_OK), 0) << TolvoPlay << " is not built";
        for (const char* tool : { "sox", "lame", "madplay", "mpg123" })
            ASSERT_EQ(RunShell(std::string("command -v ") + tool), 0) << tool << " is not installed";
    }
};

TEST_P(TolvoPlayReference, PcmMatchesMpg123AndMadplay)
{
    const Sample& s = Make(GetParam());
    const Pcm ours = Ours(s);
    const Pcm mad = Madplay(s);
    const Pcm mpg = Mpg123(s);
    ASSERT_EQ(ours.channels, s.channels);
    ASSERT_EQ(ours.rate, s.rate);
    ASSERT_GT(ours.Frames(), s.rate * 30);

    const int64_t probe = s.rate * 5;
    const int64_t mpgLag = BestLag(mpg, ours, probe, -3000, 3000);
    EXPECT_EQ(mpgLag, 0) << "same library, same frames";
    const double mpgSnr = Snr(mpg, ours, mpgLag);
    EXPECT_GE(mpgSnr, 70.0);
    EXPECT_EQ(ours.Frames(), mpg.Frames()) << "every frame, the last one included";

    const int64_t madLag = BestLag(mad, ours, probe, -3000, 3000);
    const double madSnr = Snr(mad, ours, madLag);
    EXPECT_GE(madSnr, 60.0);
    EXPECT_EQ(ours.Frames(), mad.Frames());
    std::printf("%s: SNR %.1f dB against mpg123, %.1f dB against madplay (lag %lld)\n", GetParam(), mpgSnr, madSnr,
        static_cast<long long>(madLag));
}

TEST_P(TolvoPlayReference, DurationIsWithin50Ms)
{
    const Sample& s = Make(GetParam());
    const Pcm mad = Madplay(s);
    const int64_t realMs = mad.Frames() * 1000 / s.rate;
    const int64_t infoMs = InfoDurationMs(s);
    EXPECT_NEAR(static_cast<double>(infoMs), static_cast<double>(realMs), 50.0) << "real " << realMs;
    EXPECT_NEAR(static_cast<double>(Ours(s).Frames() * 1000 / s.rate), static_cast<double>(realMs), 50.0);
}

INSTANTIATE_TEST_SUITE_P(Files, TolvoPlayReference, ::testing::Values("cbr", "vbr", "mono22", "tagged"));

// --seek 30000 starts within one frame (1152 samples) of 30 s on CBR files
// (and on this VBR file, through its Xing table, whose interpolation is not
// held to a frame in general):
// our output is found in mpg123's full decode, and where it starts is the
// seek. Decoding starts cold there: the first frame may reach back into the
// bit reservoir (up to 511 bytes, more than a frame) and the synthesis
// filter and the IMDCT overlap start from zero, so three frames are left
// out of the comparison; from then on the PCM must equal the continuous
// decode.
class TolvoPlaySeek : public TolvoPlayReference {};

TEST_P(TolvoPlaySeek, LandsWithinOneFrame)
{
    const Sample& s = Make(GetParam());
    const Pcm mpg = Mpg123(s);
    const Pcm seeked = Ours(s, "--seek 30000");
    ASSERT_GT(seeked.Frames(), 3 * 1152);
    const int64_t target = 30LL * s.rate;
    const int64_t skip = 3 * 1152;
    const int64_t lag = BestLag(mpg, seeked, skip, target - 4 * 1152, target + 4 * 1152);
    EXPECT_LE(std::llabs(lag - target), 1152) << "started at frame " << lag << ", wanted " << target;
    EXPECT_GE(Snr(mpg, seeked, lag, skip), 70.0) << "started at frame " << lag;
}

INSTANTIATE_TEST_SUITE_P(Files, TolvoPlaySeek, ::testing::Values("cbr", "mono22", "tagged", "vbr"));

// ---- gapless ----------------------------------------------------------------

struct GaplessCase {
    const char* name;
    int rate;
    int channels;
    const char* lame;
};

struct GaplessFile {
    std::string wav;
    std::string mp3;
};

// 3.3 s of a noise bed under a sweep (no whole number of frames), encoded
// with the case's lame options; made once per case.
const GaplessFile& MakeGapless(const GaplessCase& c)
{
    static std::map<std::string, GaplessFile> made;
    if (auto found = made.find(c.name); found != made.end())
        return found->second;
    GaplessFile file { Folder() + "/gapless-" + c.name + ".wav", Folder() + "/gapless-" + c.name + ".mp3" };
    const std::string synth = c.channels == 2 ? "synth 3.3 pinknoise sine 200-3000 gain -8"
                                              : "synth 3.3 sine 150-3000 pinknoise gain -8 remix -";
    EXPECT_EQ(RunShell("sox -R -n -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) + " -b 16 "
                  + file.wav + " " + synth),
        0)
        << "sox";
    EXPECT_EQ(RunShell(std::string("lame --quiet --noreplaygain ") + c.lame + " " + file.wav + " " + file.mp3), 0)
        << "lame";
    return made.emplace(c.name, file).first->second;
}

Pcm OursGapless(const std::string& mp3, const std::string& extra, const std::string& tag)
{
    const std::string out = mp3 + "." + tag + ".wav";
    return Decode(TolvoPlay + " " + extra + " --output " + out + " " + mp3, out);
}

class TolvoPlayGapless : public ::testing::TestWithParam<GaplessCase> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(access(TolvoPlay.c_str(), X_OK), 0) << TolvoPlay << " is not built";
        for (const char* tool : { "sox", "lame", "mpg123" })
            ASSERT_EQ(RunShell(std::string("command -v ") + tool), 0) << tool << " is not installed";
    }
};

TEST_P(TolvoPlayGapless, DecodesExactlyTheEncodedSamples)
{
    const GaplessCase& c = GetParam();
    const GaplessFile& file = MakeGapless(c);
    Pcm source;
    ASSERT_TRUE(ReadWav(file.wav, source));
    const Pcm ours = OursGapless(file.mp3, "", "gapless");
    ASSERT_EQ(ours.channels, c.channels);
    ASSERT_EQ(ours.rate, c.rate);
    EXPECT_EQ(ours.Frames(), source.Frames()) << "the source's sample count";
    // Aligned on the first sample: one sample off already matches worse.
    const int64_t probe = c.rate; // 1 s in, clear of the start
    EXPECT_EQ(BestLag(source, ours, probe, -1500, 1500), 0);
    const double snr = Snr(source, ours, 0);
    EXPECT_GE(snr, 12.0) << "lossy, but the same signal";
    // The tail is there too: the last 100 ms match as well as the whole.
    EXPECT_GE(Snr(source, ours, 0, ours.Frames() - c.rate / 10), 8.0);

    // --no-gapless keeps the delay and the padding: longer by both.
    const Pcm whole = OursGapless(file.mp3, "--no-gapless", "whole");
    EXPECT_GE(whole.Frames(), source.Frames() + 576 + 529);
    std::printf(
        "%s: %lld frames, SNR %.1f dB against the source\n", c.name, static_cast<long long>(ours.Frames()), snr);
}

TEST_P(TolvoPlayGapless, EqualsMpg123sGaplessDecode)
{
    const GaplessFile& file = MakeGapless(GetParam());
    const Pcm ours = OursGapless(file.mp3, "", "gapless");
    const std::string out = file.mp3 + ".mpg123.wav";
    const Pcm mpg = Decode("mpg123 -q -w " + out + " " + file.mp3, out);
    EXPECT_EQ(ours.Frames(), mpg.Frames());
    EXPECT_EQ(BestLag(mpg, ours, GetParam().rate, -1500, 1500), 0);
    EXPECT_GE(Snr(mpg, ours, 0), 60.0);
}

// A seek lands on the sample of the gapless item: the output from --seek
// is the full decode's tail from that sample, to its last sample.
TEST_P(TolvoPlayGapless, SeeksLandOnTheSample)
{
    const GaplessCase& c = GetParam();
    const GaplessFile& file = MakeGapless(c);
    const Pcm full = OursGapless(file.mp3, "", "gapless");
    for (const int ms : { 1000, 2500 }) {
        const Pcm seeked = OursGapless(file.mp3, "--seek " + std::to_string(ms), "seek");
        const int64_t target = int64_t(ms) * c.rate / 1000;
        EXPECT_EQ(seeked.Frames(), full.Frames() - target) << ms << " ms";
        EXPECT_GE(Snr(full, seeked, target), 70.0) << ms << " ms";
    }
}

// A file whose tag does not describe it keeps every frame: two files
// joined (more audio after the counted stream), a file cut short. A file
// with other data after its audio (an APE tag) is still trimmed.
TEST_P(TolvoPlayGapless, FilesTheTagDoesNotDescribeKeepEveryFrame)
{
    const GaplessFile& file = MakeGapless(GetParam());
    std::ifstream in(file.mp3, std::ios::binary);
    const std::string bytes { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    struct Case {
        const char* name;
        std::string content;
        bool trimmed;
    };
    const Case cases[] = {
        { "joined", bytes + bytes, false },
        { "joined with a tag between", bytes + std::string("ID3\x03\0\0\0\0\0\x0A", 10) + std::string(10, '\0') + bytes,
            false },
        { "cut short", bytes.substr(0, bytes.size() * 4 / 5), false },
        { "APE tag after the audio", bytes + "APETAGEX" + std::string(56, '\0'), true },
    };
    for (const Case& c : cases) {
        const std::string path = file.mp3 + "." + std::to_string(&c - cases) + ".mp3";
        std::ofstream(path, std::ios::binary) << c.content;
        const Pcm gapless = OursGapless(path, "", "gapless");
        const Pcm whole = OursGapless(path, "--no-gapless", "whole");
        if (c.trimmed)
            EXPECT_LT(gapless.Frames(), whole.Frames()) << c.name;
        else
            EXPECT_EQ(gapless.Frames(), whole.Frames()) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, TolvoPlayGapless,
    ::testing::Values(GaplessCase { "cbr44", 44100, 2, "-b 128" }, GaplessCase { "vbr44", 44100, 2, "-V 4" },
        GaplessCase { "cbr48", 48000, 2, "-b 192" }, GaplessCase { "vbr32", 32000, 2, "-V 2" },
        GaplessCase { "mono22", 22050, 1, "-m m -b 64" }, GaplessCase { "vbr16", 16000, 1, "-m m -V 6" }),
    [](const ::testing::TestParamInfo<GaplessCase>& param) { return param.param.name; });

} // namespace
