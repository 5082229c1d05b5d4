// Mp3Loop through a recording fake of the decode thread: the PCM against
// mpg123 (same library) and madplay, the last frame, output
// buffers smaller than a frame, seeks and their accuracy, stops, damaged
// input and the equaliser.
#include "mp3_fixture.h"

#include "platform/Log.h"

#include <atomic>
#include <random>
#include <thread>

namespace tolvo {
namespace {

using namespace mp3test;

// MakeFixture caches by name, so the encoder runs once per test program and later calls return the
// same path. The path is empty if sox or lame failed.
std::string Cbr() { return MakeFixture("cbr128.mp3", StereoSource, "lame --quiet -b 128 {wav} {out}"); }
std::string Vbr() { return MakeFixture("vbr.mp3", StereoSource, "lame --quiet -V 2 {wav} {out}"); }

std::vector<std::string> Files()
{
    // The mono sources run at 22.05 and 11.025 kHz, where MPEG uses its low-rate frame formats
    // instead of the 44.1 kHz one.
    const char* mono = "-r 22050 -c 1 -b 16 {wav} synth 3.03 sine 100-3000 synth pinknoise mix gain -8";
    const char* low = "-r 11025 -c 1 -b 16 {wav} synth 3.03 sine 100-3000 synth pinknoise mix gain -8";
    // Lame's -t option leaves out the tag frame, so constant bit rate is covered with and without
    // one. The last entry is Layer II rather than Layer III.
    return {
        Cbr(),
        Vbr(),
        MakeFixture("cbr128t.mp3", StereoSource, "lame --quiet -b 128 -t {wav} {out}"),
        MakeFixture("mono22v.mp3", mono, "lame --quiet -V 4 {wav} {out}"),
        MakeFixture("mpeg25.mp3", low, "lame --quiet -b 32 {wav} {out}"),
        MakeFixture("layer2.mp2", StereoSource, "twolame --quiet -b 192 {wav} {out}"),
    };
}

std::vector<int16_t> DecodeAll(
    const std::string& path, int32_t bufferBytes = 4608, int* result = nullptr, bool fullScan = false)
{
    Mp3Run run;
    if (!run.Open(path, fullScan))
        return {};
    RecordingClient client(bufferBytes);
    const int loop = run.Decode(client);
    if (result)
        *result = loop;
    return ToSamples(client.pcm);
}

// Compares only the common length, so a missing tail goes unnoticed here and callers check the
// sizes themselves. Identical input would divide by zero and gets 200 instead, as do two empty
// vectors.
double SnrDecibels(const std::vector<int16_t>& reference, const std::vector<int16_t>& test)
{
    double signal = 0;
    double noise = 0;
    for (size_t i = 0; i < std::min(reference.size(), test.size()); ++i) {
        signal += double(reference[i]) * reference[i];
        const double difference = double(reference[i]) - test[i];
        noise += difference * difference;
    }
    return noise == 0 ? 200.0 : 10.0 * std::log10(signal / noise);
}

TEST(Mp3Loop, PcmEqualsMpg123AndIsCloseToMadplay)
{
    // The same decoding library as mpg123 (without its gapless trim, which
    // the engine does itself): the same samples. madplay decodes in fixed
    // point and rounds on its own; the differences are a few steps of the
    // 16-bit output (the signal is about 10 dB below full scale), so 60 dB
    // is a generous floor that a missing, doubled or shifted frame falls far
    // below.
    for (const std::string& path : Files()) {
        ASSERT_FALSE(path.empty());
        const std::vector<int16_t> reference = Mpg123Decode(path);
        const std::vector<int16_t> madplay = MadplayDecode(path);
        ASSERT_FALSE(reference.empty()) << path;
        int result = -1;
        const std::vector<int16_t> ours = DecodeAll(path, 4608, &result);
        EXPECT_EQ(result, LoopEnded) << path;
        // Same length: the last frame is decoded and the tag frame is not.
        ASSERT_EQ(ours.size(), reference.size()) << path;
        EXPECT_TRUE(ours == reference) << path << " SNR " << SnrDecibels(reference, ours);
        ASSERT_EQ(ours.size(), madplay.size()) << path;
        EXPECT_GT(SnrDecibels(madplay, ours), 60.0) << path;
    }
}

TEST(Mp3Loop, OutputBuffersSmallerThanAFrameGiveTheSamePcm)
{
    // 65536 bytes take 14 whole stereo frames and part of a fifteenth, so even this run splits
    // frames between buffers.
    const std::vector<int16_t> whole = DecodeAll(Vbr(), 1 << 16);
    ASSERT_FALSE(whole.empty());
    // All four sizes are multiples of 4, one stereo sample pair. 1000 spreads a frame over several
    // buffers, 4608 fits one exactly, and 4612 makes the frame boundary drift by one pair per
    // buffer.
    for (int32_t bytes : { 4, 1000, 4608, 4612 })
        EXPECT_TRUE(DecodeAll(Vbr(), bytes) == whole) << bytes;
}

TEST(Mp3Loop, DecodesTheSameWithTheFullScan)
{
    EXPECT_TRUE(DecodeAll(Vbr(), 4608, nullptr, true) == Mpg123Decode(Vbr()));
}

// Where `ours` (decoded after a seek) starts in `reference`, found by the
// exact match of a stretch after the first frames (whose decoding needs the
// state a seek drops). -1 when no offset within `radius` frames matches.
int64_t FindStart(const std::vector<int16_t>& reference, const std::vector<int16_t>& ours, int channels, int64_t guess,
    int64_t radius, int64_t skip)
{
    const int64_t window = 4096;
    if (int64_t(ours.size()) < (skip + window) * channels)
        return -1;
    for (int64_t distance = 0; distance <= radius; ++distance) {
        for (int64_t start : { guess - distance, guess + distance }) {
            if (start < 0 || (start + skip + window) * channels > int64_t(reference.size()))
                continue;
            if (std::equal(ours.begin() + skip * channels, ours.begin() + (skip + window) * channels,
                    reference.begin() + (start + skip) * channels))
                return start;
        }
    }
    return -1;
}

struct SeekCase {
    std::string path;
    bool fullScan;
    int64_t ms;
    int64_t toleranceFrames; // how far the audio may start from the position reported
};

TEST(Mp3Seek, LandsWhereItSays)
{
    const char* longSource = "-r 44100 -c 2 -b 16 {wav} synth 65 sine 100-6000 synth pinknoise mix gain -8";
    const std::string cbr = MakeFixture("long_cbr.mp3", longSource, "lame --quiet -b 128 {wav} {out}");
    const std::string vbr = MakeFixture("long_vbr.mp3", longSource, "lame --quiet -V 2 {wav} {out}");
    const SeekCase cases[] = {
        { cbr, false, 30000, 1152 },
        { cbr, false, 60000, 1152 },
        { cbr, true, 30000, 1152 },
        { cbr, true, 60000, 1152 },
        { vbr, true, 30000, 1152 },
        { vbr, false, 30000, 3 * 1152 },
        { cbr, false, 0, 0 },
        { vbr, true, 0, 0 },
    };
    std::map<std::string, std::vector<int16_t>> references;
    for (const auto& c : cases) {
        if (!references.count(c.path))
            references[c.path] = Mpg123Decode(c.path);
        const std::vector<int16_t>& reference = references[c.path];
        ASSERT_FALSE(reference.empty());
        Mp3Run run;
        ASSERT_TRUE(run.Open(c.path, c.fullScan));
        int64_t reached = -1;
        ASSERT_TRUE(run.source.Seek(c.ms, reached)) << c.ms;
        const int64_t target = int64_t(44100) * c.ms / 1000;
        EXPECT_LE(std::abs(reached - target), 1152) << c.path << " " << c.ms;

        RecordingClient client;
        client.onSubmit = [](RecordingClient& self) { self.stop = self.pcm.size() > 44100 * 4; };
        run.Decode(client);
        const std::vector<int16_t> ours = ToSamples(client.pcm);
        const int64_t start = FindStart(reference, ours, 2, reached, 40 * 1152, 4 * 1152);
        ASSERT_GE(start, 0) << c.path << " " << c.ms;
        std::printf("seek %s %s %lld ms: reported %lld, audio at %lld\n", c.path.c_str(), c.fullScan ? "full" : "quick",
            (long long)c.ms, (long long)reached, (long long)start);
        EXPECT_LE(std::abs(start - reached), c.toleranceFrames)
            << c.path << (c.fullScan ? " full" : " quick") << " at " << c.ms << " ms: audio at " << start
            << ", reported " << reached;
    }
}

TEST(Mp3Seek, BeyondTheEndFailsAndLeavesThePositionAlone)
{
    for (bool fullScan : { false, true }) {
        Mp3Run run;
        ASSERT_TRUE(run.Open(Cbr(), fullScan));
        // Byte 1000 is an arbitrary mark. The clip lasts about 3 s, so a seek to 10 s has to fail,
        // and it must move neither this position nor `reached`.
        run.reader.Seek(1000, File::Origin::Begin);
        int64_t reached = -7;
        EXPECT_FALSE(run.source.Seek(10000, reached)) << fullScan;
        EXPECT_EQ(reached, -7);
        // A relative seek by 0 returns the current position without moving it.
        EXPECT_EQ(run.reader.Seek(0, File::Origin::Current), 1000) << fullScan;
    }
}

TEST(Mp3Loop, SeekWhilePlayingRestartsFromTheNewPosition)
{
    const std::vector<int16_t> reference = Mpg123Decode(Cbr());
    Mp3Run run;
    ASSERT_TRUE(run.Open(Cbr()));
    RecordingClient client;
    int64_t reached = -1;
    client.onSubmit = [&](RecordingClient& self) {
        if (self.submits == 5) { // what SeekTo does on the command side
            LockGuard guard(self.decodeLock);
            ASSERT_TRUE(run.source.Seek(2000, reached));
            self.seekPending = true;
        }
    };
    EXPECT_EQ(run.Decode(client), LoopEnded);
    ASSERT_EQ(client.seeksHandled, 1);
    const std::vector<uint8_t> after(client.pcm.begin() + std::ptrdiff_t(client.seekMarks[0]), client.pcm.end());
    const std::vector<int16_t> ours = ToSamples(after);
    const int64_t start = FindStart(reference, ours, 2, reached, 10 * 1152, 4 * 1152);
    EXPECT_GE(start, 0);
    EXPECT_LE(std::abs(start - reached), 1152);
    // Nothing from before the seek leaks past it: the rest of the item follows.
    EXPECT_EQ(int64_t(ours.size()) / 2, int64_t(reference.size()) / 2 - start);
}

TEST(Mp3Loop, StopsAndTrimsPromptly)
{
    {
        Mp3Run run;
        ASSERT_TRUE(run.Open(Cbr()));
        RecordingClient client;
        // A stopped run skips the fixture's final SubmitRest, so the count stays at exactly 3
        // unless the loop submits again after the request.
        client.onSubmit = [](RecordingClient& self) { self.stop = self.submits == 3; };
        EXPECT_EQ(run.Decode(client), LoopStopped);
        EXPECT_EQ(client.submits, 3);
    }
    {
        Mp3Run run;
        ASSERT_TRUE(run.Open(Cbr()));
        RecordingClient client;
        client.stop = true;
        EXPECT_EQ(run.Decode(client), LoopStopped);
        EXPECT_TRUE(client.pcm.empty());
    }
    {
        Mp3Run run;
        ASSERT_TRUE(run.Open(Cbr()));
        RecordingClient client;
        // The flag holds only until the next submit, since a third buffer would set it back to
        // false. A trimmed end counts as a normal end, so SubmitRest may add a buffer; an
        // untrimmed run would need at least 117.
        client.onSubmit = [](RecordingClient& self) { self.endTrimmed = self.submits == 2; };
        EXPECT_EQ(run.Decode(client), LoopEnded);
        EXPECT_LE(client.submits, 4);
    }
}

TEST(Mp3Loop, WithoutADecoderInstanceTheLoopFailsInsteadOfSpinning)
{
    Mp3Run run;
    ASSERT_TRUE(run.Open(Cbr()));
    RecordingClient client;
    // Loop is called directly because Mp3Run::Decode would call Begin first.
    EXPECT_EQ(run.source.Loop(client), LoopError); // StartOutput never created one
    EXPECT_TRUE(client.pcm.empty());
}

TEST(Mp3Loop, DamagedInputEndsAtTheLastGoodFrame)
{
    std::vector<uint8_t> bytes = ReadBytes(Cbr());
    const std::string truncated = FixtureFolder() + "/cut.mp3";
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + 417 * 30 + 100);
    WriteBytes(truncated, cut);
    const std::vector<int16_t> reference = Mpg123Decode(truncated);
    int result = -1;
    EXPECT_TRUE(DecodeAll(truncated, 4608, &result) == reference);
    EXPECT_EQ(result, LoopEnded);

    std::mt19937 random(3);
    for (size_t i = 5000; i < 20000; ++i) // garbage over a stretch of frames
        bytes[i] = uint8_t(random());
    for (size_t i = 30000; i < bytes.size(); i += 97) // and scattered bit errors
        bytes[i] ^= 0xFF;
    const std::string damaged = FixtureFolder() + "/damaged.mp3";
    WriteBytes(damaged, bytes);
    const std::vector<int16_t> ours = DecodeAll(damaged, 4608, &result);
    EXPECT_EQ(result, LoopEnded);
    EXPECT_GT(ours.size(), 44100u); // the good frames around the damage play
    EXPECT_LE(ours.size(), 2u * 118 * 1152);
}

TEST(Mp3Equalizer, FlatSettingsLeaveTheOutputAloneAndACutTakesEnergy)
{
    const std::vector<int16_t> plain = DecodeAll(Cbr());
    auto decodeWith = [](const EqualizerSettings& settings) {
        Mp3Run run;
        run.Open(Cbr());
        // Settings are handed over before Decode calls Begin, so the slot has to keep them until
        // decoding starts.
        run.slot.SetSettings(settings);
        RecordingClient client;
        run.Decode(client);
        EXPECT_EQ(client.preampCalls, 0); // the preamp lives in the equaliser's gains
        return ToSamples(client.pcm);
    };
    EqualizerSettings flat;
    flat.values[0] = 1;
    EXPECT_TRUE(decodeWith(flat) == plain);

    EqualizerSettings cut = flat;
    // The ten bands occupy values[2] to values[11].
    for (int band = 0; band < 10; ++band)
        cut.values[2 + band] = 63; // -20 dB everywhere
    const std::vector<int16_t> quiet = decodeWith(cut);
    ASSERT_EQ(quiet.size(), plain.size());
    double plainEnergy = 0;
    double quietEnergy = 0;
    for (size_t i = 0; i < plain.size(); ++i) {
        plainEnergy += double(plain[i]) * plain[i];
        quietEnergy += double(quiet[i]) * quiet[i];
    }
    // A cut of 20 dB leaves a hundredth of the energy; the margin of 0.5 dB accepts ratios from
    // about 0.0089 to 0.0112.
    EXPECT_NEAR(10 * std::log10(quietEnergy / plainEnergy), -20.0, 0.5);
}

TEST(Mp3DecoderSlot, SettingsFromAnotherThreadWhileDecodingAndRecreating)
{
    std::atomic<bool> done { false };
    Mp3Run run;
    ASSERT_TRUE(run.Open(Cbr()));
    // The thread starts after the ASSERT above, because returning early past a joinable
    // std::thread would terminate the program. It uses `run` and `done` by reference, so it must
    // be joined before they go away.
    std::thread settings([&] {
        EqualizerSettings values;
        for (int i = 0; !done.load(); ++i) {
            values.values[0] = i & 1;
            // Walks through the ten bands and the values 0 to 63: at i = 75, values[0] is 1 and
            // values[7] becomes 11.
            values.values[2 + i % 10] = i % 64;
            run.slot.SetSettings(values);
            (void)run.slot.GetSettings();
        }
    });
    size_t frames = 0;
    for (int pass = 0; pass < 3; ++pass) { // create, reset on seek, destroy: as the decode thread does
        RecordingClient client;
        client.onSubmit = [&](RecordingClient& self) {
            if (self.submits == 4) {
                LockGuard guard(self.decodeLock);
                int64_t reached = 0;
                run.source.Seek(0, reached);
                self.seekPending = true;
            }
        };
        run.Decode(client);
        // Holds bytes, not frames, until the division by 4 below. Each pass overwrites it, so the
        // final check sees the last pass only.
        frames = client.pcm.size() - client.seekMarks.at(0);
        // The loop has run to the end of the file, so the next pass needs the source back at its
        // start.
        run.source.Rewind();
    }
    done = true;
    settings.join();
    // Only the length is compared, since the settings change at unpredictable moments and the
    // sample values differ from run to run.
    EXPECT_EQ(frames / 4, 117u * 1152);
}

TEST(Mp3DecoderSlot, WithoutAnInstanceDecodingConsumesNothing)
{
    Mp3DecoderSlot slot;
    uint8_t input[16] = {};
    uint8_t output[64];
    size_t consumed = 9;
    size_t written = 9;
    EXPECT_EQ(slot.Decode(input, sizeof input, output, sizeof output, consumed, written, 2), Mp3NeedInput);
    EXPECT_EQ(consumed, 0u);
    EXPECT_EQ(written, 0u);
    EXPECT_TRUE(slot.Reset()); // nothing to reset
    EXPECT_FALSE(slot.HasDecoder());
    ASSERT_TRUE(slot.Create());
    EXPECT_TRUE(slot.HasDecoder());
    slot.Destroy();
    EXPECT_FALSE(slot.HasDecoder());
}

// A file that changes its sample rate in the middle (1 s at 44.1 kHz, then
// 1 s at 48 kHz): the item ends, cleanly, where the change begins, and the
// log says why, also when the file is read a byte at a time (the change is
// then found with its second header not yet read). The rest is not played at
// the wrong rate.
TEST(Mp3Loop, SampleRateChangeEndsTheItemWithALoggedReason)
{
    const std::string first = MakeFixture(
        "at44.mp3", "-r 44100 -c 2 -b 16 {wav} synth 1 sine 440 gain -8", "lame --quiet -b 128 -t {wav} {out}");
    const std::string second = MakeFixture(
        "at48.mp3", "-r 48000 -c 2 -b 16 {wav} synth 1 sine 660 gain -8", "lame --quiet -b 128 -t {wav} {out}");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    std::vector<uint8_t> joined = ReadBytes(first);
    const std::vector<uint8_t> rest = ReadBytes(second);
    joined.insert(joined.end(), rest.begin(), rest.end());
    const int64_t firstFrames = int64_t(MadplayDecode(first).size()) / 2;
    for (const uint32_t readLimit : { 0u, 1u }) {
        SCOPED_TRACE(readLimit == 0 ? "read whole" : "read a byte at a time");
        const std::string path = FixtureFolder() + "/rate_change" + std::to_string(readLimit) + ".mp3";
        WriteBytes(path, joined);
        InjectShortReads(DevicePath(path), readLimit);

        const std::string logPath = FixtureFolder() + "/rate_change.log";
        ASSERT_TRUE(OpenLog(logPath));
        int result = -1;
        const std::vector<int16_t> pcm = DecodeAll(path, 4608, &result);
        CloseLog();
        EXPECT_EQ(result, LoopEnded);
        EXPECT_EQ(int64_t(pcm.size()) / 2, firstFrames);

        const std::vector<uint8_t> log = ReadBytes(logPath);
        std::string text; // the log is UTF-16: its ASCII, byte by byte
        for (size_t i = 0; i + 1 < log.size(); i += 2)
            text.push_back(char(log[i]));
        EXPECT_NE(text.find("MP3 item ends where its format changes: 48000 Hz"), std::string::npos) << text;
        InjectShortReads(DevicePath(path), 0);
    }
}

} // namespace
} // namespace tolvo
