// The probe and the open-time scans on files that lame and twolame write,
// measured against the sample counts madplay decodes from them, and on
// damaged, mislabelled and hostile files.
#include "mp3_fixture.h"

#include <algorithm>
#include <random>

namespace tolvo {
namespace {

using namespace mp3test;

std::string StereoFile(const std::string& name, const std::string& encode)
{
    return MakeFixture(name, StereoSource, encode);
}

std::string MonoFile(const std::string& name, int rate, const std::string& encode)
{
    return MakeFixture(name,
        "-r " + std::to_string(rate) + " -c 1 -b 16 {wav} synth 3.03 sine 100-3000 synth pinknoise mix gain -8",
        encode);
}

struct LengthCase {
    const char* what;
    std::string path;
    StreamFormat format; // version, layer, channels, rate checked; bitrate when non-zero
    bool exactQuick; // the quick scan knows the exact frame count (tag)
};

std::vector<LengthCase> LengthCases()
{
    return {
        { "CBR with Info", StereoFile("cbr128.mp3", "lame --quiet -b 128 {wav} {out}"),
            { 1, 3, 2, 44100, 128, 0, 1152 }, true },
        { "CBR without tag", StereoFile("cbr128t.mp3", "lame --quiet -b 128 -t {wav} {out}"),
            { 1, 3, 2, 44100, 128, 0, 1152 }, false },
        { "VBR with Xing", StereoFile("vbr.mp3", "lame --quiet -V 2 {wav} {out}"), { 1, 3, 2, 44100, 0, 0, 1152 },
            true },
        // At 48 kbit/s the frame is too small for lame's tag: measured as CBR.
        { "MPEG-2 mono CBR", MonoFile("mono22.mp3", 22050, "lame --quiet -b 48 {wav} {out}"),
            { 2, 3, 1, 22050, 48, 0, 576 }, false },
        { "MPEG-2 mono VBR", MonoFile("mono22v.mp3", 22050, "lame --quiet -V 4 {wav} {out}"),
            { 2, 3, 1, 22050, 0, 0, 576 }, true },
        { "MPEG-2.5 mono", MonoFile("mpeg25.mp3", 11025, "lame --quiet -b 32 {wav} {out}"),
            { 3, 3, 1, 11025, 32, 0, 576 }, true },
        { "layer II", StereoFile("layer2.mp2", "twolame --quiet -b 192 {wav} {out}"), { 1, 2, 2, 44100, 192, 0, 1152 },
            false },
    };
}

void ExpectFormat(const LengthCase& c, const OpenedItem& item)
{
    EXPECT_EQ(item.format.version, c.format.version) << c.what;
    EXPECT_EQ(item.format.layer, c.format.layer) << c.what;
    EXPECT_EQ(item.format.channels, c.format.channels) << c.what;
    EXPECT_EQ(item.format.sampleRate, c.format.sampleRate) << c.what;
    EXPECT_EQ(item.format.samplesPerFrame, c.format.samplesPerFrame) << c.what;
    EXPECT_EQ(item.bitsPerSample, 16) << c.what;
    if (c.format.bitrate)
        EXPECT_EQ(item.format.bitrate, c.format.bitrate) << c.what;
    else
        EXPECT_GT(item.format.bitrate, 0) << c.what;
}

TEST(Mp3Scan, LengthsMatchWhatMadplayDecodes)
{
    for (const auto& c : LengthCases()) {
        ASSERT_FALSE(c.path.empty()) << "fixture not made: " << c.what;
        const int64_t decoded = int64_t(MadplayDecode(c.path).size()) / c.format.channels;
        ASSERT_GT(decoded, 0) << c.what;
        for (bool fullScan : { false, true }) {
            Mp3Run run;
            ASSERT_TRUE(run.Open(c.path, fullScan)) << c.what;
            ExpectFormat(c, run.item);
            if (fullScan || c.exactQuick) {
                EXPECT_EQ(run.item.totalFrames, decoded) << c.what << (fullScan ? " (full)" : " (quick)");
            } else {
                // CBR estimate from bytes and bitrate: within 50 ms.
                EXPECT_NEAR(double(run.item.totalFrames), double(decoded), 0.050 * c.format.sampleRate) << c.what;
            }
        }
    }
}

TEST(Mp3Scan, TheReaderIsLeftAtTheFirstAudioFrame)
{
    const std::string path = StereoFile("cbr128.mp3", "lame --quiet -b 128 {wav} {out}");
    Mp3Run run;
    ASSERT_TRUE(run.Open(path));
    const Mp3Layout& layout = run.source.Layout();
    EXPECT_EQ(layout.tag, VbrTag::Kind::Info);
    EXPECT_EQ(layout.firstFrame, 0);
    EXPECT_EQ(layout.audioStart, 417); // after the Info frame
    EXPECT_EQ(run.reader.Seek(0, File::Origin::Current), layout.audioStart);
}

// The file wrapped in a large ID3v2 tag whose body is full of fake frame
// headers (as a cover picture can be), and an ID3v1 tag at the end.
std::vector<uint8_t> WrapInTags(const std::vector<uint8_t>& mp3, size_t tagBody)
{
    std::vector<uint8_t> file = { 'I', 'D', '3', 3, 0, 0, uint8_t((tagBody >> 21) & 0x7F),
        uint8_t((tagBody >> 14) & 0x7F), uint8_t((tagBody >> 7) & 0x7F), uint8_t(tagBody & 0x7F) };
    for (size_t i = 0; i < tagBody; ++i) {
        static const uint8_t fake[] = { 0xFF, 0xFB, 0x90, 0x64 };
        file.push_back(i % 417 < 4 ? fake[i % 417] : uint8_t(i * 7));
    }
    file.insert(file.end(), mp3.begin(), mp3.end());
    std::vector<uint8_t> v1(128, 0);
    std::memcpy(v1.data(), "TAG", 3);
    file.insert(file.end(), v1.begin(), v1.end());
    return file;
}

TEST(Mp3Scan, TagsAroundTheAudioDoNotCountAsAudio)
{
    const std::string plain = StereoFile("cbr128t.mp3", "lame --quiet -b 128 -t {wav} {out}");
    const std::string tagged = FixtureFolder() + "/tagged.mp3";
    WriteBytes(tagged, WrapInTags(ReadBytes(plain), 300000));
    for (bool fullScan : { false, true }) {
        Mp3Run bare;
        Mp3Run run;
        ASSERT_TRUE(bare.Open(plain, fullScan));
        ASSERT_TRUE(run.Open(tagged, fullScan));
        EXPECT_EQ(run.item.totalFrames, bare.item.totalFrames) << fullScan;
        EXPECT_EQ(run.source.Layout().audioStart, 300010) << fullScan;
        EXPECT_EQ(run.source.Layout().audioEnd, int64_t(ReadBytes(tagged).size()) - 128) << fullScan;
    }
}

TEST(Mp3Scan, VbriTagGivesTheFrameCount)
{
    // The VBR file with its Xing frame turned into a VBRI frame of 99 frames.
    std::vector<uint8_t> bytes = ReadBytes(StereoFile("vbr.mp3", "lame --quiet -V 2 {wav} {out}"));
    StreamFormat first;
    ASSERT_TRUE(ParseFrameHeader(ReadBigEndian32(bytes.data()), first));
    std::fill(bytes.begin() + 4, bytes.begin() + first.frameLength, 0);
    const uint8_t vbri[] = { 'V', 'B', 'R', 'I', 0, 1, 0, 0, 0, 75, 0, 0, 0xC0, 0x00, 0, 0, 0, 99 };
    std::memcpy(&bytes[36], vbri, sizeof vbri);
    const std::string path = FixtureFolder() + "/vbri.mp3";
    WriteBytes(path, bytes);
    Mp3Run run;
    ASSERT_TRUE(run.Open(path));
    EXPECT_EQ(run.source.Layout().tag, VbrTag::Kind::Vbri);
    EXPECT_EQ(run.item.totalFrames, 99 * 1152);
    EXPECT_EQ(run.source.Layout().audioStart, first.frameLength);
}

TEST(Mp3Scan, AbsurdTagFrameCountFallsBackToTheCbrEstimate)
{
    std::vector<uint8_t> bytes = ReadBytes(StereoFile("cbr128.mp3", "lame --quiet -b 128 {wav} {out}"));
    const size_t count = 4 + 32 + 8; // "Info", flags, then the frame count
    ASSERT_EQ(std::memcmp(&bytes[36], "Info", 4), 0);
    for (uint32_t frames : { 0xFFFFFFFFu, 0u }) {
        for (int i = 0; i < 4; ++i)
            bytes[count + size_t(i)] = uint8_t(frames >> (24 - 8 * i));
        const std::string path = FixtureFolder() + "/absurd.mp3";
        WriteBytes(path, bytes);
        Mp3Run run;
        ASSERT_TRUE(run.Open(path));
        EXPECT_EQ(run.source.Layout().tag, VbrTag::Kind::None) << frames;
        EXPECT_EQ(run.source.Layout().audioStart, 417) << frames; // the tag frame is still no audio
        EXPECT_NEAR(double(run.item.totalFrames), 117.0 * 1152, 0.05 * 44100) << frames;
    }
}

TEST(Mp3Probe, RecognisesMpegAudioAndItsWrappers)
{
    const std::vector<uint8_t> mp3 = ReadBytes(StereoFile("cbr128.mp3", "lame --quiet -b 128 {wav} {out}"));
    auto riff = [&](const char* form, uint16_t formatTag) {
        const uint8_t header[] = { 'R', 'I', 'F', 'F', 0, 0, 0, 0, uint8_t(form[0]), uint8_t(form[1]), uint8_t(form[2]),
            uint8_t(form[3]), 'f', 'm', 't', ' ', 30, 0, 0, 0, uint8_t(formatTag & 0xFF), uint8_t(formatTag >> 8) };
        std::vector<uint8_t> file(64 + mp3.size(), 0);
        for (size_t i = 0; i < sizeof header; ++i)
            file[i] = header[i];
        std::copy(mp3.begin(), mp3.end(), file.begin() + 64);
        return file;
    };
    EXPECT_TRUE(LooksLikeMp3(mp3.data(), 4096));
    EXPECT_TRUE(LooksLikeMp3(reinterpret_cast<const uint8_t*>("ID3\3"), 4));
    EXPECT_TRUE(LooksLikeMp3(riff("WAVE", 0x55).data(), 4096));
    EXPECT_TRUE(LooksLikeMp3(riff("RMP3", 0).data(), 4096));
    EXPECT_FALSE(LooksLikeMp3(riff("WAVE", 1).data(), 4096)); // PCM WAV is the WAV decoder's
    EXPECT_FALSE(LooksLikeMp3(riff("AVI ", 0x55).data(), 4096));
    EXPECT_FALSE(LooksLikeMp3(mp3.data(), 3));
    // One header without an agreeing successor is not enough.
    std::vector<uint8_t> lone(4096, 0);
    std::memcpy(lone.data() + 100, mp3.data(), 4);
    EXPECT_FALSE(LooksLikeMp3(lone.data(), lone.size()));

    // MPEG audio inside a WAVE file plays through resynchronising.
    const std::string wrapped = FixtureFolder() + "/wrapped.wav";
    WriteBytes(wrapped, riff("WAVE", 0x55));
    Mp3Run run;
    EXPECT_TRUE(run.Open(wrapped));
    EXPECT_EQ(run.source.Layout().firstFrame, 64);
}

TEST(Mp3Probe, HostileFilesAreRefused)
{
    std::mt19937 random(7);
    std::vector<uint8_t> noise(200000);
    for (auto& byte : noise)
        byte = uint8_t(random());
    std::vector<uint8_t> syncs; // endless almost-headers: every candidate fails its successor
    for (int i = 0; i < 300000; ++i) {
        const uint8_t pattern[] = { 0xFF, 0xFB, 0x90, 0x00 };
        syncs.push_back(pattern[i % 4]);
    }
    std::vector<uint8_t> id3Garbage = { 'I', 'D', '3', 3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F };
    id3Garbage.insert(id3Garbage.end(), noise.begin(), noise.end());
    std::vector<uint8_t> id3Syncs = { 'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0 };
    id3Syncs.insert(id3Syncs.end(), syncs.begin(), syncs.end());
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> files = {
        { "empty", {} },
        { "three bytes", { 0xFF, 0xFB, 0x90 } },
        { "noise", noise },
        { "ID3 with an absurd size and noise", id3Garbage },
        { "ID3 and endless false syncs", id3Syncs },
        { "one frame header only", { 0xFF, 0xFB, 0x90, 0x64, 0, 0, 0, 0 } },
    };
    for (const auto& [what, bytes] : files) {
        const std::string path = FixtureFolder() + "/hostile.bin";
        WriteBytes(path, bytes);
        for (bool fullScan : { false, true }) {
            Mp3Run run;
            EXPECT_FALSE(run.Open(path, fullScan)) << what;
            EXPECT_FALSE(run.reader.IsOpen()) << what;
        }
    }
    Mp3Run missing;
    EXPECT_FALSE(missing.Open(FixtureFolder() + "/no-such-file.mp3"));
}

TEST(Mp3Scan, TruncatedFileCountsOnlyWholeFrames)
{
    std::vector<uint8_t> bytes = ReadBytes(StereoFile("cbr128t.mp3", "lame --quiet -b 128 -t {wav} {out}"));
    bytes.resize(417 * 20 + 200); // 20 frames (a few with padding) and a part of one
    const std::string path = FixtureFolder() + "/truncated.mp3";
    WriteBytes(path, bytes);
    Mp3Run run;
    ASSERT_TRUE(run.Open(path, true));
    EXPECT_EQ(run.item.totalFrames, int64_t(MadplayDecode(path).size()) / 2);
    EXPECT_EQ(run.item.totalFrames, 20 * 1152);
}

} // namespace
} // namespace tolvo

namespace tolvo {
namespace {

using namespace mp3test;

// A 14-hour CBR file as a sparse file: real frames at the start and 13.6
// hours in, nothing stored between. Lengths and positions exceed 2^31 frames.
TEST(Mp3Scan, FourteenHourFileKeepsItsLengthAndSeeks)
{
    const std::vector<uint8_t> frames
        = ReadBytes(MakeFixture("cbr128t.mp3", StereoSource, "lame --quiet -b 128 -t {wav} {out}"));
    ASSERT_FALSE(frames.empty());
    const int64_t size = int64_t(14) * 3600 * 16000; // 128 kbit/s = 16000 bytes/s
    const int64_t targetMs = int64_t(48960) * 1000; // 13.6 hours
    const int64_t targetByte = targetMs * 16; // its byte offset
    const std::string path = FixtureFolder() + "/long.mp3";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(frames.data()), std::streamsize(frames.size()));
        out.seekp(targetByte - 5000);
        out.write(reinterpret_cast<const char*>(frames.data()), std::streamsize(frames.size()));
        out.seekp(size - 1);
        out.put('\xAA');
    }
    Mp3Run run;
    ASSERT_TRUE(run.Open(path));
    EXPECT_EQ(run.item.totalFrames, int64_t(14) * 3600 * 44100);
    int64_t reached = 0;
    ASSERT_TRUE(run.source.Seek(targetMs, reached));
    EXPECT_GT(reached, int64_t(1) << 31);
    // The frame found lies at or after the target byte, within a few frames.
    const int64_t position = run.reader.Seek(0, File::Origin::Current);
    EXPECT_GE(position, targetByte);
    EXPECT_LT(position, targetByte + 2000);
    EXPECT_NEAR(double(reached), 48960.0 * 44100, 2 * 1152);
    // In the hole there is nothing to land on: refused, within the search bound.
    EXPECT_FALSE(run.source.Seek(int64_t(6) * 3600 * 1000, reached));
}

// Offsets of the frames of a file without garbage, walked header by header.
std::vector<int64_t> FrameOffsets(const std::vector<uint8_t>& bytes, int64_t from)
{
    std::vector<int64_t> offsets;
    StreamFormat frame;
    for (int64_t at = from;
         at + 4 <= int64_t(bytes.size()) && ParseFrameHeader(ReadBigEndian32(&bytes[size_t(at)]), frame);
         at += frame.frameLength)
        offsets.push_back(at);
    return offsets;
}

// A CBR seek lands on the first frame at or after bitrate / 8 * t bytes into
// the audio, and reports exactly that frame's number (from its offset and
// the exact bytes per frame, so the padding slots do not skew it).
TEST(Mp3Seek, CbrFrameNumberIsExact)
{
    const std::string path = StereoFile("cbr128.mp3", "lame --quiet -b 128 {wav} {out}");
    const std::vector<uint8_t> bytes = ReadBytes(path);
    Mp3Run run;
    ASSERT_TRUE(run.Open(path));
    const int64_t audioStart = run.source.Layout().audioStart;
    const std::vector<int64_t> offsets = FrameOffsets(bytes, audioStart);
    ASSERT_GT(offsets.size(), 100u);
    for (int64_t ms : { 1, 26, 27, 500, 1234, 2000, 2999 }) {
        const int64_t from = audioStart + 128 * ms / 8;
        const auto landing = std::lower_bound(offsets.begin(), offsets.end() - 1, from); // the last has no successor
        ASSERT_NE(landing, offsets.end() - 1) << ms;
        const int64_t frameNumber = landing - offsets.begin();
        // The scan's own seek (the player's seek starts before it and drops
        // the output up to the target).
        const int64_t reached = SeekMp3(run.reader, run.source.Layout(), ms);
        EXPECT_EQ(reached, frameNumber * 1152) << ms;
        EXPECT_EQ(run.reader.Seek(0, File::Origin::Current), *landing) << ms;
    }
}

// The full scan over a file with one false sync between two real frames
// counts exactly the samples madplay decodes from it: a break in the chain
// costs one frame (the decoder's bit reservoir after resynchronising), and a
// false sync that the quick test takes but that is no header costs no more.
TEST(Mp3Scan, FullScanWithOneFalseSyncEqualsMadplay)
{
    const std::string clean = StereoFile("cbr128t.mp3", "lame --quiet -b 128 -t {wav} {out}");
    const std::vector<uint8_t> bytes = ReadBytes(clean);
    const std::vector<int64_t> offsets = FrameOffsets(bytes, 0);
    ASSERT_GT(offsets.size(), 60u);
    const struct {
        const char* what;
        std::vector<uint8_t> inserted;
    } cases[] = {
        { "a sync the quick test takes, reserved version", { 0xFF, 0xEB, 0x90, 0x64 } },
        { "half a header", { 0xFF, 0xFB } },
        { "one stray byte", { 0x00 } },
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> damaged = bytes;
        damaged.insert(damaged.begin() + long(offsets[50]), c.inserted.begin(), c.inserted.end());
        const std::string path = FixtureFolder() + "/false_sync.mp3";
        WriteBytes(path, damaged);
        const int64_t decoded = int64_t(MadplayDecode(path).size()) / 2;
        ASSERT_GT(decoded, 0) << c.what;
        Mp3Run run;
        ASSERT_TRUE(run.Open(path, true)) << c.what;
        EXPECT_EQ(run.item.totalFrames, decoded) << c.what;
    }
}

// A VBR tag's frame count is believed up to what the file could hold in
// frames of the smallest size (bitrate index 1), plus one; one more and the
// file is measured as CBR.
TEST(Mp3Scan, VbrFrameCountJustAboveThePlausibleBoundFallsBackToCbr)
{
    std::vector<uint8_t> bytes = ReadBytes(StereoFile("vbr.mp3", "lame --quiet -V 2 {wav} {out}"));
    ASSERT_EQ(std::memcmp(&bytes[36], "Xing", 4), 0);
    Mp3Run original;
    ASSERT_TRUE(original.Open(FixtureFolder() + "/vbr.mp3"));
    const Mp3Layout layout = original.source.Layout();
    const int64_t smallest = 144000 * 32 / 44100; // MPEG-1 layer III, 32 kbit/s, no padding
    const int64_t bound = (layout.audioEnd - layout.firstFrame) / smallest + 1;
    const size_t count = 36 + 8; // "Xing", flags, then the frame count
    for (const int64_t frames : { bound, bound + 1 }) {
        for (int i = 0; i < 4; ++i)
            bytes[count + size_t(i)] = uint8_t(uint32_t(frames) >> (24 - 8 * i));
        const std::string path = FixtureFolder() + "/vbr_count.mp3";
        WriteBytes(path, bytes);
        Mp3Run run;
        ASSERT_TRUE(run.Open(path));
        const Mp3Layout& measured = run.source.Layout();
        if (frames == bound) {
            EXPECT_EQ(measured.tag, VbrTag::Kind::Xing);
            EXPECT_EQ(run.item.totalFrames, frames * 1152);
        } else {
            EXPECT_EQ(measured.tag, VbrTag::Kind::None);
            EXPECT_TRUE(measured.constantBitrate);
            EXPECT_EQ(run.item.totalFrames,
                CbrTotalSamples(measured.audioEnd - measured.audioStart, measured.format.bitrate, 44100));
        }
    }
}

} // namespace
} // namespace tolvo
