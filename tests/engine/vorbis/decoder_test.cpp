// The Ogg Vorbis file decoder: open, length, decode loop, seeks, rewind and
// tags, against files made by sox and oggenc and decoded by oggdec.
#include "engine/vorbis/VorbisDecoder.h"
#include "engine/vorbis/VorbisTags.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "vorbis_fake_client.h"
#include "vorbis_fixture.h"

namespace tolvo {
namespace {

using vorbistest::RecordingClient;

// See the stream decoder's test: Tremor and libvorbis differ by rounding noise
// 80-85 dB below these test signals; a real fault drops the ratio to 24 dB or less.
constexpr double MinimumSnrDb = 50.0;

// Googletest builds a new fixture object for each test, so every test works in its own folder.
// Within one test the names given to MakeOgg have to differ, since all three file paths are
// derived from the name.
class VorbisDecoderTest : public testing::Test {
protected:
    // A fatal failure in SetUp makes googletest skip the test body, so no test goes on to run the
    // tools without a usable folder.
    void SetUp() override { ASSERT_TRUE(folder_.Valid()); }

    // Makes name.ogg from a tone and name-ref.wav from it with oggdec.
    std::string MakeOgg(const std::string& name, double seconds, int rate, int channels,
        const std::string& options = "", int serial = 1)
    {
        std::string wav = folder_.File(name + ".wav");
        std::string ogg = folder_.File(name + ".ogg");
        // EXPECT rather than ASSERT, because the ASSERT macros return without a value and cannot
        // be used in a function that returns a string. A tool that fails is therefore reported
        // here while the test runs on, and later checks may fail as a consequence.
        EXPECT_TRUE(vorbistest::MakeTone(wav, seconds, rate, channels)) << "sox";
        EXPECT_TRUE(vorbistest::EncodeOgg(wav, ogg, serial, options)) << "oggenc";
        EXPECT_TRUE(vorbistest::DecodeWithOggdec(ogg, folder_.File(name + "-ref.wav"))) << "oggdec";
        return ogg;
    }
    // Reference reads oggdec's output and is what decoded audio is compared with. Source below
    // reads the WAV that went into the encoder and serves only for exact frame counts.
    vorbistest::Pcm Reference(const std::string& name) { return vorbistest::ReadWav(folder_.File(name + "-ref.wav")); }
    vorbistest::Pcm Source(const std::string& name) { return vorbistest::ReadWav(folder_.File(name + ".wav")); }

    vorbistest::TempFolder folder_;
};

// Runs the loop to its end the way the decode thread does, then adds what
// FinishPlayback would submit.
int RunLoop(VorbisDecoder& decoder, RecordingClient& client)
{
    // Byte counts that must match a whole file need the flush that follows, so the tests that
    // check totals go through here. Tests that call Loop directly look only at its result and at
    // what was submitted.
    int result = decoder.Loop(client);
    client.FlushHeld();
    return result;
}

// The name serves both as the file name for MakeOgg and as the suffix of the test's name, so it
// has to be unique and made of letters, digits and underscores, as googletest requires.
struct FormatCase {
    const char* name;
    int rate;
    int channels;
    int32_t bufferBytes;
};

// Googletest finds this by argument-dependent lookup and uses it in its messages. Without it the
// parameter would be shown as raw bytes.
void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.name; }

class VorbisDecodeFormats : public VorbisDecoderTest, public testing::WithParamInterface<FormatCase> {};

TEST_P(VorbisDecodeFormats, PlaysTheWholeFileLikeOggdec)
{
    const FormatCase& c = GetParam();
    std::string ogg = MakeOgg(c.name, 1.3, c.rate, c.channels);
    VorbisDecoder decoder;
    OpenedItem item;
    ASSERT_TRUE(decoder.Open(vorbistest::DevicePath(ogg).c_str(), {}, item));
    EXPECT_EQ(item.format.channels, c.channels);
    EXPECT_EQ(item.format.sampleRate, c.rate);
    EXPECT_EQ(item.bitsPerSample, 16);
    // Only checked to be positive, as the actual figure depends on the encoder's settings.
    EXPECT_GT(item.format.bitrate, 0);
    // The length is exact: the sample count the file holds, which is that of
    // the encoded source.
    EXPECT_EQ(item.totalFrames, static_cast<int64_t>(Source(c.name).Frames()));

    RecordingClient client(c.bufferBytes);
    EXPECT_EQ(RunLoop(decoder, client), LoopEnded);
    EXPECT_FALSE(client.livelocked);
    EXPECT_EQ(client.contractViolations, 0);
    EXPECT_EQ(client.emptySubmissions, 0);
    EXPECT_EQ(client.preampBytes, static_cast<int64_t>(client.pcm.size()));

    vorbistest::Pcm reference = Reference(c.name);
    std::vector<int16_t> decoded = vorbistest::FromBytes(client.pcm);
    // The vector holds one entry per channel, so it is divided by the channel count to get frames.
    // For Stereo44k, 1.3 s is 57330 frames, 114660 samples and 229320 bytes.
    EXPECT_EQ(decoded.size() / static_cast<size_t>(c.channels), static_cast<size_t>(item.totalFrames));
    EXPECT_EQ(decoded.size(), reference.samples.size());
    double snr = vorbistest::SnrDb(reference.samples, decoded);
    // Puts the ratio in the test report even when the check passes, so a shrinking margin can be
    // noticed before it reaches the limit.
    RecordProperty("snr_db", std::to_string(snr));
    EXPECT_GE(snr, MinimumSnrDb);
}

INSTANTIATE_TEST_SUITE_P(Formats, VorbisDecodeFormats,
    testing::Values(FormatCase { "Stereo44k", 44100, 2, 22048 }, FormatCase { "Mono48k", 48000, 1, 24000 },
        // Buffers smaller than the 4096-byte piece: 16-bit mono at 8 kHz gets
        // 2048-byte buffers; 1000 bytes is smaller still (and no multiple of 4).
        FormatCase { "Mono8kSmallBuffers", 8000, 1, 2048 }, FormatCase { "Stereo11kTinyBuffers", 11025, 2, 1000 }),
    [](const testing::TestParamInfo<FormatCase>& tested) { return std::string(tested.param.name); });

TEST_F(VorbisDecoderTest, SeekIsSampleExact)
{
    std::string ogg = MakeOgg("seek", 3.0, 44100, 2);
    vorbistest::Pcm reference = Reference("seek");
    VorbisDecoder decoder;
    OpenedItem item;
    ASSERT_TRUE(decoder.Open(vorbistest::DevicePath(ogg).c_str(), {}, item));
    // One decoder takes all the seeks in turn, forwards to just before the end and then back to
    // the start. At 2999 ms only 45 of the 132300 frames are left, 180 bytes, far less than one
    // buffer.
    for (int64_t ms : { 1000, 1234, 2999, 0 }) {
        // Preset to a value no seek can reach, so that a Seek which leaves it unwritten also fails
        // for the target 0.
        int64_t reached = -1;
        ASSERT_TRUE(decoder.Seek(ms, reached)) << ms;
        // The position comes back in frames, rounded down: 1234 ms gives 54419.4, so 54419 is
        // expected.
        int64_t target = ms * 44100 / 1000;
        EXPECT_EQ(reached, target) << ms;

        RecordingClient client(8192);
        client.stopAfter = 4; // a few buffers are enough to compare
        RunLoop(decoder, client);
        std::vector<int16_t> decoded = vorbistest::FromBytes(client.pcm);
        ASSERT_FALSE(decoded.empty());
        // Samples are interleaved, so a stereo frame offset is doubled. This runs to the end of
        // the file while the loop may stop after a few buffers, which is why the sizes are not
        // compared here.
        std::vector<int16_t> expected(reference.samples.begin() + target * 2, reference.samples.end());
        EXPECT_GE(vorbistest::SnrDb(expected, decoded), MinimumSnrDb) << "audio after a seek to " << ms;
    }
}

TEST_F(VorbisDecoderTest, LoopHandlesSeekStopAndTrimmedEnd)
{
    std::string ogg = MakeOgg("loop", 2.0, 22050, 2);
    VorbisDecoder decoder;
    OpenedItem item;
    ASSERT_TRUE(decoder.Open(vorbistest::DevicePath(ogg).c_str(), {}, item));

    // The stop is requested before the loop begins, so not a single buffer may come out. The same
    // decoder is then used again without reopening.
    RecordingClient stopped(4096);
    stopped.RequestStop();
    EXPECT_EQ(decoder.Loop(stopped), LoopStopped);
    EXPECT_TRUE(stopped.pcm.empty());

    // A trimmed end counts as a normal end, not as a stop, even though the file has more audio. It
    // leaves the decoder part-way through, hence the Rewind before the next run.
    RecordingClient trimmed(4096);
    trimmed.trimAfter = 3;
    EXPECT_EQ(decoder.Loop(trimmed), LoopEnded);
    EXPECT_EQ(trimmed.submissions, 3);

    // A seek that arrives while the loop runs: the decoder is repositioned by
    // Seek (the command side), the loop hands the rest to HandleSeek and goes on.
    decoder.Rewind();
    RecordingClient seeking(4096);
    seeking.seekAfter = 2;
    size_t bytesBeforeSeek = 0;
    // The order matters: the byte count is taken first, then the decoder is moved, and only then
    // is the seek announced, so the loop finds the decoder already at its new position.
    seeking.onSeek = [&] {
        bytesBeforeSeek = seeking.pcm.size();
        int64_t reached = 0;
        EXPECT_TRUE(decoder.Seek(1500, reached));
        seeking.RequestSeek();
    };
    EXPECT_EQ(RunLoop(decoder, seeking), LoopEnded);
    EXPECT_EQ(seeking.seeksHandled, 1);
    EXPECT_EQ(seeking.contractViolations, 0);
    // What came before the seek, then everything from 1.5 s on.
    EXPECT_GT(bytesBeforeSeek, 0u);
    // Of 44100 frames, 33075 lie before 1.5 s, so 11025 frames or 44100 bytes must follow. Exact
    // equality shows that no audio decoded before the seek slips in after it and that none is
    // lost.
    EXPECT_EQ(seeking.pcm.size() - bytesBeforeSeek, static_cast<size_t>(item.totalFrames - 1500 * 22050 / 1000) * 4);
}

TEST_F(VorbisDecoderTest, SeekPendingAtTheStartWithSmallBuffers)
{
    // A seek before Play (tolvo-play --seek, or the rewind after a stop) is
    // pending when the loop takes its first buffer, before it has learnt that
    // 16-bit mono at 8 kHz has 2048-byte buffers.
    std::string ogg = MakeOgg("lowseek", 1.0, 8000, 1);
    VorbisDecoder decoder;
    OpenedItem item;
    ASSERT_TRUE(decoder.Open(vorbistest::DevicePath(ogg).c_str(), {}, item));
    int64_t reached = 0;
    ASSERT_TRUE(decoder.Seek(500, reached));
    RecordingClient client(2048);
    // Set before the loop is entered, unlike the seek in the test above, which arrives between
    // buffers.
    client.RequestSeek();
    EXPECT_EQ(RunLoop(decoder, client), LoopEnded);
    EXPECT_FALSE(client.livelocked);
    EXPECT_EQ(client.seeksHandled, 1);
    EXPECT_EQ(client.emptySubmissions, 0);
    // Mono 16-bit frames take 2 bytes. The seek to 500 ms lands on frame 4000 of 8000, so half of
    // the file is left to play.
    EXPECT_EQ(static_cast<int64_t>(client.pcm.size() / 2), item.totalFrames - reached);
}

TEST_F(VorbisDecoderTest, RewindPlaysTheSameAgain)
{
    std::string ogg = MakeOgg("again", 1.0, 44100, 1);
    VorbisDecoder decoder;
    OpenedItem item;
    ASSERT_TRUE(decoder.Open(vorbistest::DevicePath(ogg).c_str(), {}, item));
    RecordingClient first(8192);
    EXPECT_EQ(RunLoop(decoder, first), LoopEnded);
    decoder.Rewind();
    RecordingClient second(8192);
    EXPECT_EQ(RunLoop(decoder, second), LoopEnded);
    // Compared byte for byte rather than by ratio: the same decoder on the same data has to give
    // identical output, so anything left over from the first run would show.
    EXPECT_EQ(first.pcm, second.pcm);
}

TEST_F(VorbisDecoderTest, ChainedFilePlaysTheLinksOfTheFirstFormat)
{
    // Each link gets its own serial number, as Ogg requires within a chain. The fourth has the
    // first one's format again but stands behind the 22050 Hz link, so it must not be played.
    std::string a = MakeOgg("linkA", 1.0, 44100, 2, "", 10);
    std::string b = MakeOgg("linkB", 0.5, 44100, 2, "", 11);
    std::string c = MakeOgg("linkC", 0.5, 22050, 2, "", 12);
    std::string d = MakeOgg("linkD", 0.5, 44100, 2, "", 13);
    std::vector<uint8_t> bytes = vorbistest::ReadBytes(a);
    // Ogg defines a chained file as complete streams placed one after another, so appending the
    // bytes is enough.
    for (const auto& next : { b, c, d }) {
        std::vector<uint8_t> more = vorbistest::ReadBytes(next);
        bytes.insert(bytes.end(), more.begin(), more.end());
    }
    std::string chained = folder_.File("chained.ogg");
    ASSERT_TRUE(vorbistest::WriteBytes(chained, bytes));

    VorbisDecoder decoder;
    OpenedItem item;
    ASSERT_TRUE(decoder.Open(vorbistest::DevicePath(chained).c_str(), {}, item));
    // Playback covers the unbroken run of links at the front with the first format: 44100 + 22050
    // = 66150 frames. The length reported by Open must agree with what the loop delivers.
    int64_t expected = static_cast<int64_t>(Source("linkA").Frames() + Source("linkB").Frames());
    EXPECT_EQ(item.totalFrames, expected);
    RecordingClient client(8192);
    EXPECT_EQ(RunLoop(decoder, client), LoopEnded);
    EXPECT_EQ(static_cast<int64_t>(client.pcm.size() / 4), expected);
    std::vector<int16_t> joined = Reference("linkA").samples;
    std::vector<int16_t> second = Reference("linkB").samples;
    joined.insert(joined.end(), second.begin(), second.end());
    EXPECT_GE(vorbistest::SnrDb(joined, vorbistest::FromBytes(client.pcm)), MinimumSnrDb);
}

TEST_F(VorbisDecoderTest, RefusesWhatItCannotPlay)
{
    std::string text = folder_.File("text.ogg");
    ASSERT_TRUE(vorbistest::WriteBytes(text, std::vector<uint8_t>(5000, 'x')));
    std::string empty = folder_.File("empty.ogg");
    ASSERT_TRUE(vorbistest::WriteBytes(empty, {}));
    std::string threeChannels = MakeOgg("three", 0.3, 44100, 3);
    std::string good = MakeOgg("good", 0.3, 44100, 2);

    // The probe by path and the real Open have separate expectations but agree in each row. Three
    // channels is refused by both, although it is a proper Vorbis file.
    struct Row {
        const char* what;
        std::u16string path;
        bool probe;
        bool opens;
    };
    const Row rows[] = {
        { "not Ogg", vorbistest::DevicePath(text), false, false },
        { "empty file", vorbistest::DevicePath(empty), false, false },
        { "missing file", vorbistest::DevicePath(folder_.File("none.ogg")), false, false },
        { "empty path", u"", false, false },
        { "three channels", vorbistest::DevicePath(threeChannels), false, false },
        { "stereo", vorbistest::DevicePath(good), true, true },
    };
    for (const Row& row : rows) {
        EXPECT_EQ(IsVorbisFile(row.path), row.probe) << row.what;
        VorbisDecoder decoder;
        OpenedItem item;
        EXPECT_EQ(decoder.Open(row.path.c_str(), {}, item), row.opens) << row.what;
        EXPECT_EQ(decoder.IsOpen(), row.opens) << row.what;
        int32_t written = 0;
        uint8_t out[8192];
        if (!row.opens) {
            // The buffer is twice the 4096 bytes asked for, so the error comes from having no open
            // file and not from a lack of space.
            EXPECT_EQ(decoder.Decode(out, sizeof out, 4096, written), VorbisDecodeError) << row.what;
        }
    }
}

TEST_F(VorbisDecoderTest, DecodeReportsShortOutputWithoutDecoding)
{
    std::string ogg = MakeOgg("short", 0.5, 44100, 2);
    VorbisDecoder decoder;
    OpenedItem item;
    ASSERT_TRUE(decoder.Open(vorbistest::DevicePath(ogg).c_str(), {}, item));
    uint8_t out[8192];
    int32_t written = -1;
    // One byte less than the piece asked for is already too short. The preset -1 proves that
    // written is set to 0, and the next call shows that exactly 4096 is enough and that decoding
    // still works after the refusal.
    EXPECT_EQ(decoder.Decode(out, 4095, 4096, written), VorbisOutputShort);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(decoder.Decode(out, 4096, 4096, written), VorbisDecoded);
    EXPECT_GT(written, 0);
    EXPECT_EQ(written % 4, 0);
}

TEST_F(VorbisDecoderTest, TagsOfTheOpenFileAndByPath)
{
    // The non-ASCII tags check the conversion from UTF-8 in the file to UTF-16 in TrackInfo, and
    // the track number 07 checks that a leading zero is accepted and read as 7.
    std::string ogg = MakeOgg("tagged", 0.3, 44100, 2,
        "-t " + vorbistest::Quote("Příliš žluťoučký kůň") + " -a " + vorbistest::Quote("日本語の歌手")
            + " -l Album -N 07 -G Jazz -d 1999 -c " + vorbistest::Quote("COMMENT=Nice"));
    std::string plain = MakeOgg("plain", 0.3, 44100, 2, "--discard-comments");

    TrackInfo byPath {};
    ASSERT_TRUE(ReadVorbisFileTrackInfo(vorbistest::DevicePath(ogg), byPath));
    EXPECT_EQ(std::u16string(byPath.title), u"Příliš žluťoučký kůň");
    EXPECT_EQ(std::u16string(byPath.artist), u"日本語の歌手");
    EXPECT_EQ(std::u16string(byPath.album), u"Album");
    EXPECT_EQ(std::u16string(byPath.genre), u"Jazz");
    EXPECT_EQ(std::u16string(byPath.comment), u"Nice");
    EXPECT_EQ(byPath.trackNumber, 7u);

    VorbisDecoder decoder;
    OpenedItem item;
    TrackInfo none {};
    // Both a decoder with nothing open and a null pointer must give false.
    EXPECT_FALSE(GetVorbisTrackInfo(&decoder, none));
    EXPECT_FALSE(GetVorbisTrackInfo(nullptr, none));
    ASSERT_TRUE(decoder.Open(vorbistest::DevicePath(ogg).c_str(), {}, item));
    TrackInfo open {};
    ASSERT_TRUE(GetVorbisTrackInfo(&decoder, open));
    EXPECT_EQ(std::u16string(open.title), std::u16string(byPath.title));
    EXPECT_EQ(open.trackNumber, 7u);

    // No comments at all: still true, with every field empty.
    TrackInfo empty {};
    // Filled with old values to show that a successful read clears fields for which the file has
    // no tag, so a reused TrackInfo keeps nothing of the previous track.
    empty.title[0] = u'x';
    empty.trackNumber = 3;
    ASSERT_TRUE(ReadVorbisFileTrackInfo(vorbistest::DevicePath(plain), empty));
    EXPECT_EQ(std::u16string(empty.title), u"");
    EXPECT_EQ(empty.trackNumber, 0u);

    TrackInfo notOgg {};
    // The opposite rule for a failed read: the caller's data stays as it was. The file used is the
    // WAV that MakeOgg left beside the tagged Ogg file.
    notOgg.title[0] = u'k';
    EXPECT_FALSE(ReadVorbisFileTrackInfo(vorbistest::DevicePath(folder_.File("tagged.wav")), notOgg));
    EXPECT_EQ(notOgg.title[0], u'k');
}

} // namespace
} // namespace tolvo
