// The stream decoder fed like network playback feeds it: 4096-byte blocks of
// Ogg data made by oggenc, compared with oggdec's decoding of the same files.
#include "engine/vorbis/OggStreamDecoder.h"
#include "engine/vorbis/VorbisTags.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "vorbis_fixture.h"

namespace tolvo {
namespace {

using vorbistest::TempFolder;

// What one logical stream gave.
struct Segment {
    VorbisStreamInfo info;
    std::vector<uint8_t> pcm;
};

struct StreamRun {
    bool started = false;
    std::vector<Segment> segments;
    std::vector<std::u16string> titles; // every non-empty title read, in order
    int finalResult = OggNeedInput;
    int outputFullResults = 0;
};

void ReadTitle(OggStreamDecoder& decoder, StreamRun& run)
{
    VorbisCommentFields fields;
    EXPECT_TRUE(ReadOggStreamComments(decoder, fields));
    std::u16string title = fields.Get(VorbisField::Title);
    if (!title.empty())
        run.titles.push_back(title);
}

// Feeds `bytes` in blocks of `blockBytes` and reads the comments after every
// call, as network playback does.
StreamRun FeedStream(const std::vector<uint8_t>& bytes, int32_t outputSpace, size_t blockBytes = 4096)
{
    StreamRun run;
    auto decoder = OggStreamDecoder::Create();
    if (!decoder) {
        ADD_FAILURE() << "no decoder";
        return run;
    }
    vorbistest::StreamFeeder feeder(bytes, blockBytes);
    feeder.Feed(*decoder);
    run.started = decoder->Start();
    if (!run.started)
        return run;
    run.segments.push_back({ decoder->Info(), {} });
    ReadTitle(*decoder, run);
    std::vector<uint8_t> output(static_cast<size_t>(outputSpace));
    for (int calls = 0; calls < 1000000 && feeder.FeedIfWanted(*decoder); ++calls) {
        int32_t written = -1;
        int result = decoder->Decode(output.data(), outputSpace, written);
        EXPECT_GE(written, 0);
        EXPECT_LE(written, outputSpace);
        auto& pcm = run.segments.back().pcm;
        pcm.insert(pcm.end(), output.begin(), output.begin() + std::max(written, 0));
        ReadTitle(*decoder, run);
        if (result == OggOutputFull)
            ++run.outputFullResults;
        if (result == OggFormatChanged)
            run.segments.push_back({ decoder->Info(), {} });
        if (result == OggDecodeError) {
            run.finalResult = result;
            int32_t again = 0;
            EXPECT_EQ(decoder->Decode(output.data(), outputSpace, again), OggDecodeError) << "errors stay";
            break;
        }
    }
    return run;
}

class OggStreamDecoderTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder_.Valid()); }

    // Encodes a tone and decodes it with oggdec; returns the Ogg file's bytes.
    std::vector<uint8_t> MakeStream(const std::string& name, double seconds, int rate, int channels, int serial,
        const std::string& title, vorbistest::Pcm& reference, int frequency = 440)
    {
        std::string wav = folder_.File(name + ".wav");
        std::string ogg = folder_.File(name + ".ogg");
        std::string decoded = folder_.File(name + "-ref.wav");
        EXPECT_TRUE(vorbistest::MakeTone(wav, seconds, rate, channels, frequency)) << "sox";
        EXPECT_TRUE(vorbistest::EncodeOgg(wav, ogg, serial, "-t " + vorbistest::Quote(title))) << "oggenc";
        EXPECT_TRUE(vorbistest::DecodeWithOggdec(ogg, decoded)) << "oggdec";
        reference = vorbistest::ReadWav(decoded);
        return vorbistest::ReadBytes(ogg);
    }

    TempFolder folder_;
};

// Tremor and libvorbis are two implementations of one decoder: Tremor works in
// 32-bit fixed point, libvorbis in floating point, and their outputs differ by
// rounding noise at the level of the last bit or two of 16-bit PCM. For the
// test signals (tones and sweeps at half of full scale) that is 80-85 dB below
// the signal; music-like noise at lower levels measured 64-86 dB. 50 dB leaves
// room for that and still fails at once for a lost or repeated packet, a wrong
// channel order, a misplaced block or a wrong shift: each drops the ratio to
// 24 dB (the 440 Hz tone one sample late) or far below.
constexpr double MinimumSnrDb = 50.0;

void ExpectMatchesReference(const Segment& segment, const vorbistest::Pcm& reference, const char* what)
{
    ASSERT_EQ(segment.info.channels, reference.channels) << what;
    ASSERT_EQ(segment.info.sampleRate, reference.rate) << what;
    std::vector<int16_t> decoded = vorbistest::FromBytes(segment.pcm);
    EXPECT_EQ(decoded.size(), reference.samples.size()) << what << ": frame count";
    double snr = vorbistest::SnrDb(reference.samples, decoded);
    testing::Test::RecordProperty(std::string("snr_db ") + what, std::to_string(snr));
    EXPECT_GE(snr, MinimumSnrDb) << what;
}

TEST_F(OggStreamDecoderTest, ChainedStreamsDecodeAcrossTheJoinWithEachTitleOnce)
{
    vorbistest::Pcm first, second;
    std::vector<uint8_t> bytes = MakeStream("first", 2.0, 44100, 2, 1111, "First", first);
    std::vector<uint8_t> next = MakeStream("second", 1.5, 22050, 2, 2222, "Second", second, 300);
    bytes.insert(bytes.end(), next.begin(), next.end());

    StreamRun run = FeedStream(bytes, 16384);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.finalResult, OggNeedInput);
    ASSERT_EQ(run.segments.size(), 2u) << "the rate change is reported once";
    EXPECT_EQ(run.segments[0].info.sampleRate, 44100);
    EXPECT_EQ(run.segments[1].info.sampleRate, 22050);
    ExpectMatchesReference(run.segments[0], first, "first stream");
    ExpectMatchesReference(run.segments[1], second, "second stream");
    EXPECT_EQ(run.titles, (std::vector<std::u16string> { u"First", u"Second" }));
}

TEST_F(OggStreamDecoderTest, NewStreamWithoutAFinalPageOnTheOldOneStartsTheNextLink)
{
    // A server that switches streams mid-way: the first stream's last page
    // never comes, the next stream's first page follows directly.
    vorbistest::Pcm first, second;
    std::vector<uint8_t> bytes = MakeStream("cut", 2.0, 44100, 2, 21, "Cut", first);
    size_t lastPage = 0;
    for (size_t i = 0; i + 4 <= bytes.size(); ++i) {
        if (std::memcmp(&bytes[i], "OggS", 4) == 0)
            lastPage = i;
    }
    bytes.resize(lastPage);
    std::vector<uint8_t> next = MakeStream("after", 1.0, 48000, 1, 22, "After", second, 330);
    bytes.insert(bytes.end(), next.begin(), next.end());

    StreamRun run = FeedStream(bytes, 16384);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.finalResult, OggNeedInput);
    ASSERT_EQ(run.segments.size(), 2u);
    EXPECT_LT(run.segments[0].pcm.size(), first.samples.size() * 2);
    ExpectMatchesReference(run.segments[1], second, "stream after the cut");
    EXPECT_EQ(run.titles, (std::vector<std::u16string> { u"Cut", u"After" }));
}

TEST_F(OggStreamDecoderTest, ChainOfTheSameFormatReportsNoChange)
{
    vorbistest::Pcm first, second;
    std::vector<uint8_t> bytes = MakeStream("a", 1.0, 44100, 1, 5, "One", first);
    std::vector<uint8_t> next = MakeStream("b", 1.0, 44100, 1, 6, "Two", second, 550);
    bytes.insert(bytes.end(), next.begin(), next.end());

    StreamRun run = FeedStream(bytes, 8192);
    ASSERT_TRUE(run.started);
    ASSERT_EQ(run.segments.size(), 1u);
    EXPECT_EQ(run.titles, (std::vector<std::u16string> { u"One", u"Two" }));
    std::vector<int16_t> both = first.samples;
    both.insert(both.end(), second.samples.begin(), second.samples.end());
    vorbistest::Pcm joined { 1, 44100, both };
    ExpectMatchesReference(run.segments[0], joined, "joined");
}

TEST_F(OggStreamDecoderTest, OutputSmallerThanAPacketKeepsTheRestForTheNextCall)
{
    // Mono at 8 kHz: a long block gives 1024 frames (2048 bytes) at once; 60
    // bytes of output take 30 frames per call.
    vorbistest::Pcm reference;
    std::vector<uint8_t> bytes = MakeStream("low", 1.0, 8000, 1, 77, "Low", reference);
    StreamRun small = FeedStream(bytes, 60);
    StreamRun large = FeedStream(bytes, 1 << 20);
    ASSERT_TRUE(small.started);
    ASSERT_EQ(small.segments.size(), 1u);
    ASSERT_EQ(large.segments.size(), 1u);
    EXPECT_GT(small.outputFullResults, 100);
    EXPECT_EQ(small.segments[0].pcm, large.segments[0].pcm);
    ExpectMatchesReference(small.segments[0], reference, "small output");
}

TEST_F(OggStreamDecoderTest, OddOutputSpaceWritesWholeFramesOnly)
{
    vorbistest::Pcm reference;
    std::vector<uint8_t> bytes = MakeStream("odd", 0.5, 44100, 2, 9, "Odd", reference);
    StreamRun run = FeedStream(bytes, 4097);
    ASSERT_EQ(run.segments.size(), 1u);
    ExpectMatchesReference(run.segments[0], reference, "odd space");
}

TEST_F(OggStreamDecoderTest, SmallBlocksDecodeLikeFullOnes)
{
    vorbistest::Pcm reference;
    std::vector<uint8_t> bytes = MakeStream("blocks", 0.7, 32000, 2, 12, "Blocks", reference);
    StreamRun run = FeedStream(bytes, 4096, 1000);
    ASSERT_TRUE(run.started);
    ExpectMatchesReference(run.segments[0], reference, "1000-byte blocks");
}

TEST(OggStreamDecoder, StartRefusesWhatIsNoVorbisStreamAndAsksForANewBlock)
{
    auto decoder = OggStreamDecoder::Create();
    ASSERT_TRUE(decoder);
    EXPECT_EQ(decoder->InputSize(), OggStreamDecoder::BlockBytes);
    std::memset(decoder->InputArea(), 'x', OggStreamDecoder::BlockBytes);
    decoder->SetInputSize(OggStreamDecoder::BlockBytes);
    EXPECT_FALSE(decoder->Start());
    EXPECT_EQ(decoder->InputSize(), OggStreamDecoder::BlockBytes);
    EXPECT_NE(decoder->InputArea(), nullptr);
    VorbisCommentFields fields;
    EXPECT_TRUE(ReadOggStreamComments(*decoder, fields));
    EXPECT_EQ(std::u16string(fields.Get(VorbisField::Title)), u"");
}

TEST_F(OggStreamDecoderTest, CommentsReadTwiceGiveNothingTheSecondTime)
{
    vorbistest::Pcm reference;
    std::vector<uint8_t> bytes = MakeStream("twice", 0.3, 44100, 2, 3, "Once", reference);
    auto decoder = OggStreamDecoder::Create();
    ASSERT_TRUE(decoder);
    size_t count = std::min<size_t>(bytes.size(), OggStreamDecoder::BlockBytes);
    std::memcpy(decoder->InputArea(), bytes.data(), count);
    decoder->SetInputSize(static_cast<int32_t>(count));
    ASSERT_TRUE(decoder->Start());
    VorbisCommentFields fields;
    ReadOggStreamComments(*decoder, fields);
    EXPECT_EQ(std::u16string(fields.Get(VorbisField::Title)), u"Once");
    ReadOggStreamComments(*decoder, fields);
    EXPECT_EQ(std::u16string(fields.Get(VorbisField::Title)), u"");
}

} // namespace
} // namespace tolvo
