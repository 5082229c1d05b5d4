// The WAV layout reader on files built byte by byte (malformed ones above
// all), the conversion layer's refusals, and the WAV format's loop: seeks
// that land on the sample, lengths that a lying header cannot stretch, and
// the same PCM whatever the output's buffer size.
#include "../EngineFixtures.h"
#include "../vorbis/vorbis_fake_client.h"

#include "engine/wav/Codecs.h"
#include "engine/wav/WavDecoder.h"
#include "platform/ByteOrder.h"
#include "platform/Pcm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

namespace tolvo {
namespace {

// One chunk as Riff will write it. With claimedSize or pad changed from the default, the header
// and the bytes after it disagree, which is how most size-related cases are built.
struct Chunk {
    std::string id;
    std::vector<uint8_t> body;
    std::optional<uint32_t> claimedSize = std::nullopt; // written instead of the body's size
    bool pad = true; // the RIFF pad byte after an odd body
};

// Keeps only the low 16 bits of v and writes the low byte first, whatever the host's byte order.
// Put32 builds on it, low half before high half.
void Put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// Writes the 12-byte header, then each chunk in the given order with nothing sorted or checked, so
// a missing, repeated or misplaced chunk reaches the reader exactly as the test listed it.
std::vector<uint8_t> Riff(const std::vector<Chunk>& chunks)
{
    std::vector<uint8_t> out = { 'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E' };
    for (const Chunk& chunk : chunks) {
        out.insert(out.end(), chunk.id.begin(), chunk.id.end());
        // A claimed size replaces only the number in the header; the body still goes out whole,
        // and the padding below follows the real length, not the claimed one.
        Put32(out, chunk.claimedSize.value_or(static_cast<uint32_t>(chunk.body.size())));
        out.insert(out.end(), chunk.body.begin(), chunk.body.end());
        if (chunk.pad && chunk.body.size() % 2 != 0)
            out.push_back(0);
    }
    // The RIFF size counts everything after its own first 8 bytes, so it can only be filled in
    // once all chunks are written. For Fmt({}) and Data(40) the file has 12 + 26 + 48 = 86 bytes
    // and the field says 78.
    WriteLittleEndian32(out.data() + 4, static_cast<uint32_t>(out.size() - 8));
    return out;
}

// The defaults describe 16-bit stereo at 8000 Hz: 4 bytes a frame, 32000 bytes a second. Nothing
// is recomputed when a test overrides a member, so a case that changes channels or bits must set
// blockAlign itself unless the mismatch is what it tests.
struct Format {
    uint16_t tag = WaveFormatPcm;
    uint16_t channels = 2;
    uint32_t rate = 8000;
    uint32_t byteRate = 32000;
    uint16_t blockAlign = 4;
    uint16_t bits = 16;
    std::vector<uint8_t> extra = {};
    bool withSize = true; // cbSize present (18-byte record and more)
};

// Writes the fields in the order of a WAVEFORMATEX record: 16 bytes without the size field, 18
// with it and no extra bytes. The extra bytes are written only with withSize, since that field
// states their length.
Chunk Fmt(const Format& f)
{
    Chunk chunk { "fmt ", {} };
    Put16(chunk.body, f.tag);
    Put16(chunk.body, f.channels);
    Put32(chunk.body, f.rate);
    Put32(chunk.body, f.byteRate);
    Put16(chunk.body, f.blockAlign);
    Put16(chunk.body, f.bits);
    if (f.withSize) {
        Put16(chunk.body, static_cast<uint32_t>(f.extra.size()));
        chunk.body.insert(chunk.body.end(), f.extra.begin(), f.extra.end());
    }
    return chunk;
}

Chunk Data(size_t bytes, uint8_t fill = 0x11) { return Chunk { "data", std::vector<uint8_t>(bytes, fill) }; }

Chunk Fact(uint32_t frames)
{
    Chunk chunk { "fact", {} };
    Put32(chunk.body, frames);
    return chunk;
}

// The 22 bytes that follow cbSize in an extensible format: valid bits (2), channel mask (4) and
// the sub-format GUID (16). The real format tag sits in the first two bytes of the GUID.
std::vector<uint8_t> ExtensibleExtra(uint16_t subTag, bool standardGuid = true)
{
    std::vector<uint8_t> extra;
    Put16(extra, 16); // valid bits
    Put32(extra, 3); // channel mask
    Put16(extra, subTag); // GUID data1, low half
    const uint8_t tail[14] = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };
    extra.insert(extra.end(), tail, tail + 14);
    // Spoils only the last byte of the GUID. The tag in its first bytes still says PCM, so a
    // reader that looks at the tag alone would wrongly accept the file.
    if (!standardGuid)
        extra.back() ^= 0xFF;
    return extra;
}

// The byte rate fits mono blocks of 256 bytes: 8000 * 256 / 505 frames is about 4055. It stays the
// same for other block sizes and channel counts.
Format Ima(uint16_t channels, uint16_t blockAlign)
{
    Format f { WaveFormatImaAdpcm, channels, 8000, 4055, blockAlign, 4 };
    return f;
}

// ---- Layout ----------------------------------------------------------------

struct LayoutCase {
    const char* name;
    std::vector<uint8_t> file;
    int result;
    int64_t totalFrames = 0;
    int64_t dataSize = 0;
};

class WavLayoutTable : public ::testing::TestWithParam<LayoutCase> {};

// A refused file ends the test after the result check, because the layout has no meaning then. For
// an accepted one, dataStart is checked through the file itself: the 8 bytes before it must be the
// data chunk's header.
TEST_P(WavLayoutTable, ReadsOrRefuses)
{
    const LayoutCase& c = GetParam();
    MemoryInput input(c.file);
    WavLayout layout;
    ASSERT_EQ(ReadWavLayout(input, BuiltInCodecs(), layout), c.result);
    if (c.result != 1)
        return;
    EXPECT_EQ(layout.totalFrames, c.totalFrames);
    EXPECT_EQ(layout.dataSize, c.dataSize);
    // The data starts where the file has the data chunk's contents.
    EXPECT_EQ(std::memcmp(c.file.data() + layout.dataStart - 8, "data", 4), 0);
}

// Cuts the finished file, so the RIFF and chunk sizes still claim the bytes that are gone. drop
// must not exceed the file's size, or the unsigned subtraction wraps.
std::vector<uint8_t> Truncated(std::vector<uint8_t> file, size_t drop)
{
    file.resize(file.size() - drop);
    return file;
}

// Overwrites bytes in place and leaves the length alone. The range from at to at + bytes.size()
// must lie inside the file, as std::copy does not grow the vector.
std::vector<uint8_t> WithBytes(std::vector<uint8_t> file, size_t at, std::vector<uint8_t> bytes)
{
    std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
    return file;
}

// Five bytes of body, so Riff adds a pad byte. A reader that does not skip it looks for the next
// chunk one byte too early.
Chunk OddList() { return Chunk { "LIST", { 'I', 'N', 'F', 'O', 'x' } }; }

Chunk ListContainingData()
{
    // A comment whose text is a "data" header claiming 2 GiB.
    return Chunk { "LIST",
        { 'I', 'N', 'F', 'O', 'I', 'C', 'M', 'T', 8, 0, 0, 0, 'd', 'a', 't', 'a', 0xFF, 0xFF, 0xFF, 0x7F } };
}

// Each row gives the result, the frames and the data bytes; refused rows leave the last two at 0.
// Frames round down to whole ones while dataSize keeps the bytes present: 402 bytes at 4 a frame
// are 100 frames and dataSize 402. A mono IMA block of 256 bytes holds 505 frames, so 512 bytes
// give 1010, and a fact of 600 shortens that while 1000000 does not lengthen it. The offset 12 + 8
// + 16 is cbSize: RIFF header, chunk header, then the 16 bytes of fields before it.
const std::vector<LayoutCase> LayoutCases = {
    { "Pcm16", Riff({ Fmt({}), Data(4000) }), 1, 1000, 4000 },
    { "FormatWithoutSizeField", Riff({ Fmt({ .withSize = false }), Data(400) }), 1, 100, 400 },
    { "CbSizeLargerThanTheChunk", WithBytes(Riff({ Fmt({}), Data(400) }), 12 + 8 + 16, { 0xFF, 0xFF }), 1, 100, 400 },
    { "ListBeforeFormatOddPadded", Riff({ OddList(), Fmt({}), Data(40) }), 1, 10, 40 },
    { "ListBeforeFormatOddUnpadded",
        Riff({ Chunk { "LIST", { 'a', 'b', 'c' }, std::nullopt, false }, Fmt({}), Data(40) }), 1, 10, 40 },
    { "ListBetweenFormatAndDataMentioningData", Riff({ Fmt({}), ListContainingData(), Data(40) }), 1, 10, 40 },
    { "EmptyDataThenRealData", Riff({ Fmt({}), Data(0), Data(80) }), 1, 20, 80 },
    { "DataSizePastTheEnd", Riff({ Fmt({}), Chunk { "data", std::vector<uint8_t>(402, 1), 1000000 } }), 1, 100, 402 },
    { "DataSizeMaximal", Riff({ Fmt({}), Chunk { "data", std::vector<uint8_t>(40, 1), 0xFFFFFFFF } }), 1, 10, 40 },
    { "DataCutMidFrame", Truncated(Riff({ Fmt({}), Data(400) }), 3), 1, 99, 397 },
    { "FactLiesLarger", Riff({ Fmt(Ima(1, 256)), Fact(1000000), Data(512) }), 1, 1010, 512 },
    { "FactShorter", Riff({ Fmt(Ima(1, 256)), Fact(600), Data(512) }), 1, 600, 512 },
    { "FactZeroMeansUnknown", Riff({ Fmt(Ima(1, 256)), Fact(0), Data(512) }), 1, 1010, 512 },
    { "ImaWithoutFactPartialBlock", Riff({ Fmt(Ima(1, 256)), Data(256 + 4 + 8) }), 1, 505 + 1 + 16, 268 },
    // A "fact" chunk does not shorten linear PCM of any width.
    { "Pcm8WithFact", Riff({ Fmt({ .channels = 1, .blockAlign = 1, .bits = 8 }), Fact(10), Data(400) }), 1, 400, 400 },
    { "Pcm16WithFact", Riff({ Fmt({}), Fact(10), Data(400) }), 1, 100, 400 },
    { "Pcm24WithFact", Riff({ Fmt({ .blockAlign = 6, .bits = 24 }), Fact(10), Data(600) }), 1, 100, 600 },
    { "Pcm32WithFact", Riff({ Fmt({ .blockAlign = 8, .bits = 32 }), Fact(10), Data(800) }), 1, 100, 800 },
    { "Extensible16WithFact",
        Riff({ Fmt({ .tag = WaveFormatExtensible, .extra = ExtensibleExtra(WaveFormatPcm) }), Fact(3), Data(40) }), 1,
        10, 40 },
    { "Extensible16", Riff({ Fmt({ .tag = WaveFormatExtensible, .extra = ExtensibleExtra(WaveFormatPcm) }), Data(40) }),
        1, 10, 40 },
    { "NotRiff", WithBytes(Riff({ Fmt({}), Data(40) }), 0, { 'R', 'I', 'F', 'X' }), 0 },
    { "NotWave", WithBytes(Riff({ Fmt({}), Data(40) }), 8, { 'A', 'V', 'I', ' ' }), 0 },
    { "NoFormat", Riff({ Data(40) }), 0 },
    { "NoData", Riff({ Fmt({}) }), 0 },
    { "OnlyEmptyData", Riff({ Fmt({}), Data(0) }), 0 },
    { "FormatTooShort", Riff({ Chunk { "fmt ", std::vector<uint8_t>(15, 1) }, Data(40) }), 0 },
    { "FormatTooLong", Riff({ Chunk { "fmt ", std::vector<uint8_t>(16, 1), 70000 }, Data(40) }), 0 },
    { "FormatPastTheEnd", Truncated(Riff({ Fmt({}) }), 4), 0 },
    { "ZeroChannels", Riff({ Fmt({ .channels = 0 }), Data(40) }), 0 },
    { "ThreeChannels", Riff({ Fmt({ .channels = 3, .blockAlign = 6 }), Data(60) }), 0 },
    { "ZeroRate", Riff({ Fmt({ .rate = 0 }), Data(40) }), 0 },
    { "ZeroBlockAlign", Riff({ Fmt({ .blockAlign = 0 }), Data(40) }), 0 },
    { "BlockAlignAboveLimit", Riff({ Fmt(Ima(1, 8192)), Data(8192) }), 0 },
    { "Pcm12Bits", Riff({ Fmt({ .bits = 12 }), Data(40) }), 0 },
    { "Pcm24WithWrongBlockAlign", Riff({ Fmt({ .blockAlign = 4, .bits = 24 }), Data(40) }), 0 },
    { "MpegLayer3Tag", Riff({ Fmt({ .tag = 0x55, .bits = 0 }), Data(40) }), 0 },
    { "UnknownTag", Riff({ Fmt({ .tag = 0x0161 }), Data(40) }), 0 },
    { "ImaBlockNotWholeGroups", Riff({ Fmt(Ima(2, 100)), Data(200) }), 0 },
    { "ImaBlockOnlyHeader", Riff({ Fmt(Ima(1, 4)), Data(200) }), 0 },
    { "MsAdpcmBlockTooSmall",
        Riff({ Fmt({ .tag = WaveFormatMsAdpcm, .channels = 2, .blockAlign = 14, .bits = 4 }), Data(28) }), 0 },
    { "ExtensibleUnknownGuid",
        Riff({ Fmt({ .tag = WaveFormatExtensible, .extra = ExtensibleExtra(WaveFormatPcm, false) }), Data(40) }), 0 },
    { "ExtensibleTooShort",
        Riff({ Fmt({ .tag = WaveFormatExtensible, .extra = std::vector<uint8_t>(10, 0) }), Data(40) }), 0 },
    { "FactTruncated", Truncated(Riff({ Fmt(Ima(1, 256)), Chunk { "fact", { 1, 0 } } }), 0), 0 },
};

// The case name becomes part of the test's name, so googletest needs each one to be unique and
// made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Files, WavLayoutTable, ::testing::ValuesIn(LayoutCases), [](const auto& test) { return test.param.name; });

// Runs the probe over the same table as the layout reader, so the two cannot come to disagree on a
// file listed there. A new row in LayoutCases is covered here too.
TEST(WavProbe, AcceptsWhatOpenAccepts)
{
    for (const LayoutCase& c : LayoutCases) {
        MemoryInput input(c.file);
        EXPECT_EQ(IsWavFile(input), c.result == 1) << c.name;
    }
    // No bytes at all must give a plain refusal, not a failed read of the header.
    MemoryInput empty({});
    EXPECT_FALSE(IsWavFile(empty));
}

// ---- Codecs ----------------------------------------------------------------

WaveFormatEx Wfx(uint16_t tag, uint16_t channels, uint32_t rate, uint32_t byteRate, uint16_t blockAlign, uint16_t bits)
{
    WaveFormatEx format;
    format.formatTag = tag;
    format.channels = channels;
    format.samplesPerSec = rate;
    format.avgBytesPerSec = byteRate;
    format.blockAlign = blockAlign;
    format.bitsPerSample = bits;
    return format;
}

// G.711 stores its codes with bits inverted, so the extremes are not where one expects them.
// Mu-law has two codes for zero, 0xFF and 0x7F, and peaks at 0x80 and 0x00. A-law has no zero: its
// smallest steps are 8 and -8.
TEST(WavCodecs, G711KnownValues)
{
    EXPECT_EQ(MuLawToLinear(0xFF), 0);
    EXPECT_EQ(MuLawToLinear(0x7F), 0);
    EXPECT_EQ(MuLawToLinear(0x80), 32124);
    EXPECT_EQ(MuLawToLinear(0x00), -32124);
    EXPECT_EQ(ALawToLinear(0xD5), 8);
    EXPECT_EQ(ALawToLinear(0x55), -8);
    EXPECT_EQ(ALawToLinear(0xAA), 32256);
    EXPECT_EQ(ALawToLinear(0x2A), -32256);
}

// The suggested PCM keeps the source's channels and rate and changes only the depth: 8-bit PCM
// stays at 8 bits, and the other accepted sources come out as 16.
TEST(WavCodecs, SuggestRefusesWhatNoCodecDecodes)
{
    const struct {
        WaveFormatEx source;
        int result;
        uint16_t bits = 0;
    } cases[] = {
        { Wfx(WaveFormatPcm, 2, 44100, 176400, 4, 16), 1, 16 },
        { Wfx(WaveFormatPcm, 1, 8000, 8000, 1, 8), 1, 8 },
        { Wfx(WaveFormatPcm, 2, 48000, 288000, 6, 24), 1, 16 },
        { Wfx(WaveFormatIeeeFloat, 1, 48000, 192000, 4, 32), 1, 16 },
        { Wfx(WaveFormatIeeeFloat, 1, 48000, 192000, 4, 16), 0 },
        { Wfx(WaveFormatALaw, 2, 8000, 16000, 2, 8), 1, 16 },
        { Wfx(WaveFormatMuLaw, 1, 8000, 8000, 2, 8), 0 }, // block align is not a frame
        { Wfx(WaveFormatImaAdpcm, 2, 44100, 88000, 2048, 4), 1, 16 },
        { Wfx(WaveFormatMsAdpcm, 1, 22050, 11000, 512, 4), 1, 16 },
        { Wfx(WaveFormatMsAdpcm, 1, 22050, 11000, 512, 3), 0 },
        { Wfx(0x55, 2, 44100, 16000, 1, 0), 0 },
        { Wfx(0x50, 2, 44100, 16000, 1, 0), 0 },
        { Wfx(WaveFormatPcm, 2, 200000, 800000, 4, 16), 0 },
    };
    for (const auto& c : cases) {
        WaveFormatEx pcm;
        EXPECT_EQ(FormatSuggest(BuiltInCodecs(), c.source, pcm), c.result) << c.source.formatTag;
        // A refusal says nothing about pcm, so it is looked at only after success. The suggestion
        // must also be usable as it stands: a stream has to open for exactly this pair of formats.
        if (c.result) {
            EXPECT_EQ(pcm.bitsPerSample, c.bits);
            EXPECT_EQ(pcm.channels, c.source.channels);
            EXPECT_EQ(pcm.samplesPerSec, c.source.samplesPerSec);
            EXPECT_NE(AcmStream::Open(BuiltInCodecs(), c.source, pcm), nullptr);
        }
    }
}

TEST(WavCodecs, StreamSizesAreWholeBlocks)
{
    const WaveFormatEx ima = Wfx(WaveFormatImaAdpcm, 1, 8000, 4055, 256, 4);
    WaveFormatEx pcm;
    ASSERT_TRUE(FormatSuggest(BuiltInCodecs(), ima, pcm));
    const auto stream = AcmStream::Open(BuiltInCodecs(), ima, pcm);
    ASSERT_NE(stream, nullptr);
    // A mono block starts with a 4-byte header that holds one sample; the other 252 bytes hold two
    // each, so 1 + 504 = 505 frames, or 1010 bytes of 16-bit PCM.
    EXPECT_EQ(stream->BlockFrames(), 505);
    // Source sizes round down to blocks whose output fits: 1009 bytes of room are one short of a
    // block, so the answer is 0.
    EXPECT_EQ(stream->SourceSizeFor(1009), 0);
    EXPECT_EQ(stream->SourceSizeFor(1010), 256);
    EXPECT_EQ(stream->SourceSizeFor(3 * 1010 + 5), 3 * 256);
    // Destination sizes round up instead: byte 257 begins a second block, and room for both is
    // asked for.
    EXPECT_EQ(stream->DestinationSizeFor(257), 2 * 1010);

    // Without the end-of-data flag a partial block waits; with it, it decodes.
    std::vector<uint8_t> source(256 + 12, 0);
    std::vector<uint8_t> out(2 * 1010);
    int32_t used = 0;
    int32_t filled = 0;
    ASSERT_EQ(stream->Convert(source, out, false, used, filled), 1);
    EXPECT_EQ(used, 256);
    EXPECT_EQ(filled, 1010);
    // The same source is passed again from its start, and used and filled come back as the counts
    // of this call, not as running totals. The 12 bytes after the full block are a 4-byte header
    // (1 sample) and 8 bytes of data (16 samples), so 17 more frames.
    ASSERT_EQ(stream->Convert(source, out, true, used, filled), 1);
    EXPECT_EQ(used, 268);
    EXPECT_EQ(filled, 1010 + (1 + 16) * 2);
    // Output room for less than one block converts nothing.
    ASSERT_EQ(stream->Convert(source, std::span<uint8_t>(out.data(), 1000), true, used, filled), 1);
    // Too little room is reported as success with both counts at 0, so a caller that loops on
    // Convert has to watch for lack of progress itself.
    EXPECT_EQ(used, 0);
    EXPECT_EQ(filled, 0);
}

TEST(WavCodecs, HostileAdpcmHeadersStayInRange)
{
    // Step indexes past the table, a predictor index past the coefficients,
    // huge deltas: every sample is produced, and nothing is read or written
    // outside the block (the sanitizers watch).
    const WaveFormatEx ima = Wfx(WaveFormatImaAdpcm, 2, 8000, 8000, 64, 4);
    const WaveFormatEx ms = Wfx(WaveFormatMsAdpcm, 2, 8000, 8000, 64, 4);
    for (const WaveFormatEx& format : { ima, ms }) {
        WaveFormatEx pcm;
        ASSERT_TRUE(FormatSuggest(BuiltInCodecs(), format, pcm));
        const auto stream = AcmStream::Open(BuiltInCodecs(), format, pcm);
        ASSERT_NE(stream, nullptr);
        // All bits set puts every header field and every nibble at an extreme in both formats at
        // once.
        std::vector<uint8_t> block(64, 0xFF);
        std::vector<uint8_t> out(static_cast<size_t>(stream->DestinationSizeFor(64)));
        int32_t used = 0;
        int32_t filled = 0;
        ASSERT_EQ(stream->Convert(block, out, true, used, filled), 1);
        // Bad header values must not shorten the output. The stereo IMA block, for example, has 8
        // header bytes and 56 of data, which makes 57 frames or 228 bytes.
        EXPECT_EQ(filled, static_cast<int32_t>(out.size()));
    }
}

// A codec for the tests: "decodes" every source byte to one 16-bit mono
// sample, and refuses the block given as failAt.
constexpr uint16_t FakeTag = 0x7777;
// Index of the block that FakeDecoder refuses, counted from 0; -1 matches none. The factory in
// FakeCodecs captures nothing, so a test hands the value over through this global and has to put
// it back afterwards.
int fakeFailAt = -1;

// One source byte is one frame, so a test can tell from the PCM which source byte each sample came
// from. A full block of 16 bytes gives 32 bytes of output.
class FakeDecoder final : public BlockDecoder {
public:
    int32_t BlockBytes() const override { return 16; }
    int32_t BlockFrames() const override { return 16; }
    int64_t FramesFor(int64_t sourceBytes) const override { return sourceBytes; }
    int32_t DecodeBlock(std::span<const uint8_t> block, uint8_t* out) override
    {
        // The count goes up on each call, the refused one included, so after a refusal the next
        // block would decode again.
        if (blocks_++ == fakeFailAt)
            return -1;
        for (size_t i = 0; i < block.size(); ++i)
            WriteSample16(out + i * 2, block[i]);
        // A short last block gives as many frames as it has bytes, in line with FramesFor, which
        // does not round to whole blocks.
        return static_cast<int32_t>(block.size());
    }

private:
    // Belongs to one decoder; the factory makes a new one on each call, so counting starts again
    // at 0 there.
    int blocks_ = 0;
};

constexpr CodecEntry FakeCodecs[] = {
    { FakeTag,
        [](const WaveFormatEx& source, WaveFormatEx& pcm) {
            // pcm is filled in before the channel check, so it is changed even when the format is
            // refused; only the return value tells.
            pcm = PcmFormat(source.channels, source.samplesPerSec, 16);
            return source.channels == 1;
        },
        [](const WaveFormatEx&) { return std::unique_ptr<BlockDecoder>(new FakeDecoder); } },
};

// ---- The decode loop -------------------------------------------------------

class WavDecoderFiles : public ::testing::Test {
protected:
    std::u16string Write(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        return test::DevicePath(test::WriteBytes(folder_, name, bytes));
    }

    // Plays the open item through a recording client with `bufferBytes` buffers.
    static std::vector<uint8_t> Play(WavDecoder& decoder, int32_t bufferBytes, int& result)
    {
        vorbistest::RecordingClient client(bufferBytes);
        result = decoder.Loop(client);
        client.FlushHeld();
        // Checked here so that each test playing through this helper also verifies how the loop
        // treats its client.
        EXPECT_EQ(client.contractViolations, 0);
        return client.pcm;
    }

    // An IMA file written by sox.
    std::u16string SoxIma(int channels)
    {
        const auto path = folder_ / ("ima" + std::to_string(channels) + ".wav");
        // Generates 1.3 seconds of signal with no input file; -R keeps sox's output repeatable.
        // That is 28665 frames at 22050 Hz, long enough for the seeks up to 999 ms.
        test::RunCommand("sox -R -n -r 22050 -c " + std::to_string(channels) + " -e ima-adpcm '" + path.string()
            + "' synth 1.3 sine 300-3000 sine 700");
        return test::DevicePath(path);
    }

    test::TempFolder folder_ { "tolvo-wav-decoder" };
};

// Plays each file once in full, then expects a seek to give exactly the tail of that run. The
// frame reported by Seek is used to cut the tail, so a wrong report and a wrong position both
// show.
TEST_F(WavDecoderFiles, SeeksLandOnTheSample)
{
    std::vector<uint8_t> pcmBody(8000 * 4);
    // Frame n starts with 29 * n modulo 256, so neighbouring frames differ and landing one frame
    // off changes the PCM. The pattern repeats only after 256 frames.
    for (size_t i = 0; i < pcmBody.size(); ++i)
        pcmBody[i] = static_cast<uint8_t>(i * 7 + i / 4);
    const std::u16string files[]
        = { Write("pcm.wav", Riff({ Fmt({}), Chunk { "data", pcmBody } })), SoxIma(1), SoxIma(2) };
    for (const std::u16string& path : files) {
        WavDecoder decoder;
        OpenedItem item;
        ASSERT_TRUE(decoder.Open(path.c_str(), {}, item));
        int result = -1;
        const std::vector<uint8_t> whole = Play(decoder, 4096, result);
        EXPECT_EQ(result, LoopEnded);
        const size_t frameBytes = static_cast<size_t>(item.format.channels) * 2;
        ASSERT_EQ(whole.size(), static_cast<size_t>(item.totalFrames) * frameBytes);
        for (int64_t ms : { 0, 1, 333, 517, 999 }) {
            int64_t frame = -1;
            ASSERT_TRUE(decoder.Seek(ms, frame)) << ms;
            // The position rounds down to a whole frame: 333 ms at 22050 Hz is 7342.65, so frame
            // 7342.
            EXPECT_EQ(frame, ms * item.format.sampleRate / 1000);
            const std::vector<uint8_t> after = Play(decoder, 4096, result);
            const std::vector<uint8_t> expected(
                whole.begin() + static_cast<std::ptrdiff_t>(frame * frameBytes), whole.end());
            EXPECT_EQ(after, expected) << "seek to " << ms << " ms";
        }
        int64_t frame = -1;
        // One millisecond past the end is refused; for the one-second PCM file that is 1001 ms.
        // The decoder must still rewind and play the whole file after the refusal.
        EXPECT_FALSE(decoder.Seek(item.totalFrames * 1000 / item.format.sampleRate + 1, frame));
        decoder.Rewind();
        EXPECT_EQ(Play(decoder, 4096, result), whole);
    }
}

// The sizes go from several thousand bytes down to 4, a single 16-bit stereo frame, so decoded
// data has to be carried over between many small buffers without loss or repeats.
TEST_F(WavDecoderFiles, BufferSizeDoesNotChangeThePcm)
{
    const std::u16string path = SoxIma(2);
    std::vector<uint8_t> reference;
    for (int32_t bufferBytes : { 8192, 4096, 1000, 64, 4 }) {
        WavDecoder decoder;
        OpenedItem item;
        ASSERT_TRUE(decoder.Open(path.c_str(), {}, item));
        int result = -1;
        const std::vector<uint8_t> pcm = Play(decoder, bufferBytes, result);
        EXPECT_EQ(result, LoopEnded);
        // The first run, with 8192 bytes, becomes the reference for the smaller sizes.
        if (reference.empty())
            reference = pcm;
        EXPECT_EQ(pcm, reference) << bufferBytes;
    }
}

TEST_F(WavDecoderFiles, DataCutShortPlaysToTheEndOfWhatIsThere)
{
    // The data chunk claims far more than the file holds, and the fact chunk
    // lies too: playback ends cleanly with the bytes that are there.
    std::vector<uint8_t> body(1000);
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<uint8_t>(i);
    const std::u16string path = Write("cut.wav",
        Riff({ Fmt({ .tag = FakeTag, .channels = 1, .blockAlign = 16, .bits = 8 }), Fact(100000),
            Chunk { "data", body, 5000000 } }));
    WavDecoder decoder(FakeCodecs);
    OpenedItem item;
    ASSERT_TRUE(decoder.Open(path.c_str(), {}, item));
    // The fact chunk's 100000 frames are cut to what the file can hold. 1000 bytes are 62 blocks
    // of 16 and a last one of 8, at one frame a byte.
    EXPECT_EQ(item.totalFrames, 1000);
    int result = -1;
    // 300 is not a multiple of the 32 bytes a block decodes to, so buffers end in the middle of
    // blocks.
    const std::vector<uint8_t> pcm = Play(decoder, 300, result);
    EXPECT_EQ(result, LoopEnded);
    ASSERT_EQ(pcm.size(), 2000u);
    for (size_t i = 0; i < 1000; ++i)
        ASSERT_EQ(ReadSample16(pcm.data() + i * 2), static_cast<int32_t>(i % 256)) << i;
}

TEST_F(WavDecoderFiles, ARefusedBlockEndsWithAnErrorAfterWhatCameBefore)
{
    const std::u16string path = Write(
        "fail.wav", Riff({ Fmt({ .tag = FakeTag, .channels = 1, .blockAlign = 16, .bits = 8 }), Data(16 * 1000) }));
    // The reads cover blocks 0 to 255, 256 to 511 and 512 to 767, so the refusal comes 88 blocks
    // into the third.
    fakeFailAt = 600; // within the third read of 256 blocks
    WavDecoder decoder(FakeCodecs);
    OpenedItem item;
    ASSERT_TRUE(decoder.Open(path.c_str(), {}, item));
    int result = -1;
    const std::vector<uint8_t> pcm = Play(decoder, 4096, result);
    // Put back at once, or later tests that use FakeDecoder would fail at the same block.
    fakeFailAt = -1;
    EXPECT_EQ(result, LoopError);
    // Only the two complete reads arrive: 512 blocks of 16 frames, 2 bytes each. Blocks 512 to 599
    // decoded well but are dropped with their read, so this number depends on how many blocks the
    // loop reads at a time.
    EXPECT_EQ(pcm.size(), 512u * 16 * 2);
    // The built-in table does not know the fake tag.
    WavDecoder builtIn;
    EXPECT_FALSE(builtIn.Open(path.c_str(), {}, item));
}

// 801 is odd, so the file ends in a pad byte of 0 that must not be played. Widening to 16 bits
// would double the size and fail the comparison.
TEST_F(WavDecoderFiles, EightBitPcmStaysEightBit)
{
    const std::u16string path = Write(
        "u8.wav", Riff({ Fmt({ .channels = 1, .byteRate = 8000, .blockAlign = 1, .bits = 8 }), Data(801, 0x90) }));
    WavDecoder decoder;
    OpenedItem item;
    ASSERT_TRUE(decoder.Open(path.c_str(), {}, item));
    EXPECT_EQ(item.bitsPerSample, 8);
    EXPECT_EQ(item.totalFrames, 801);
    // The bitrate is in kilobits a second, from the header's byte rate: 8000 * 8 / 1000 = 64.
    EXPECT_EQ(item.format.bitrate, 64);
    int result = -1;
    EXPECT_EQ(Play(decoder, 256, result), std::vector<uint8_t>(801, 0x90));
    EXPECT_TRUE(IsWavFile(path.c_str()));
    EXPECT_FALSE(IsWavFile(Write("junk.wav", std::vector<uint8_t>(100, 'x')).c_str()));
}

} // namespace
} // namespace tolvo
