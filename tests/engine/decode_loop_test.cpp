// Every format through the one decode loop, as a function of its file: the
// PCM is the same whether the loop hands out spaces of a single sample frame,
// buffers of a usual size, or one block that holds the whole item; and with a
// seek at every 10th buffer (forward and back), each stretch after a seek is
// the continuous decode from the sample the seek reported.
#include "EngineFixtures.h"
#include "mp3/mp3_fixture.h"

#include "engine/mp3/Mp3Source.h"
#include "engine/plugin/PluginDecoder.h"
#include "engine/vorbis/VorbisDecoder.h"
#include "engine/wav/WavDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tolvo {
namespace {

const test::TempFolder& Folder()
{
    static const test::TempFolder folder("tolvo-decode-loop");
    return folder;
}

struct FormatCase {
    const char* name;
    const char* extension;
    // Makes the file from {wav}, a 16-bit source of the case's rate and channels.
    const char* encoder;
    int rate;
    int channels;
    std::function<std::unique_ptr<SourceDecoder>()> make;
};

std::unique_ptr<SourceDecoder> Mp3() { return std::make_unique<Mp3Source>(); }
std::unique_ptr<SourceDecoder> Vorbis() { return std::make_unique<VorbisDecoder>(); }
std::unique_ptr<SourceDecoder> Wav() { return std::make_unique<WavDecoder>(); }
std::unique_ptr<SourceDecoder> Plugin() { return std::make_unique<PluginDecoder>(); }

const FormatCase Cases[] = {
    { "Mp3Cbr", ".mp3", "lame --quiet -b 128 {wav} {out}", 44100, 2, Mp3 },
    { "Mp3VbrMono", ".mp3", "lame --quiet -V 4 {wav} {out}", 22050, 1, Mp3 },
    { "Mp2", ".mp2", "twolame --quiet -b 192 {wav} {out}", 44100, 2, Mp3 },
    { "Vorbis", ".ogg", "oggenc -Q -q 3 -o {out} {wav}", 44100, 2, Vorbis },
    { "WavPcm16", ".wav", "cp {wav} {out}", 22050, 2, Wav },
    { "WavPcm8", ".wav", "sox {wav} -b 8 -e unsigned {out}", 8000, 1, Wav },
    { "WavPcm24", ".wav", "sox {wav} -b 24 {out}", 48000, 2, Wav },
    { "WavMsAdpcm", ".wav", "sox {wav} -e ms-adpcm {out}", 22050, 2, Wav },
    { "WavImaAdpcm", ".wav", "sox {wav} -e ima-adpcm {out}", 11025, 1, Wav },
    { "Flac", ".flac", "flac -s -f {wav} -o {out}", 44100, 2, Plugin },
};

std::string Replace(std::string text, const std::string& key, const std::string& value)
{
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
    return text;
}

// The case's file, made once per run.
std::string MakeFile(const FormatCase& c)
{
    const std::string wav = (Folder() / (std::string(c.name) + "-source.wav")).string();
    const std::string out = (Folder() / (std::string(c.name) + c.extension)).string();
    if (std::filesystem::exists(out))
        return out;
    const std::string synth = "sox -R -n -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels)
        + " -b 16 '" + wav + "' synth 2.5 pinknoise sine 200-3000 gain -8";
    const std::string encode = Replace(Replace(c.encoder, "{wav}", "'" + wav + "'"), "{out}", "'" + out + "'");
    if (!test::RunCommand(synth) || !test::RunCommand(encode))
        return {};
    return out;
}

struct FormatRun {
    std::unique_ptr<SourceDecoder> decoder;
    OpenedItem item;
    int32_t frameBytes = 0;

    bool Open(const FormatCase& c, const std::string& path)
    {
        decoder = c.make();
        if (!decoder->Open(test::DevicePath(path).c_str(), {}, item))
            return false;
        frameBytes = item.format.channels * item.bitsPerSample / 8;
        return frameBytes > 0;
    }

    // The whole item from its start through the decode loop, in buffers of
    // `bufferBytes`; `client` scripts what happens between them.
    std::vector<uint8_t> Decode(mp3test::RecordingClient& client)
    {
        EXPECT_TRUE(decoder->Begin());
        EXPECT_EQ(RunDecodeLoop(client, *decoder), LoopEnded);
        client.SubmitRest(); // what FinishPlayback's drain submits
        decoder->End();
        {
            LockGuard guard(client.decodeLock);
            decoder->Rewind();
        }
        return client.pcm;
    }
};

class DecodeLoopFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(DecodeLoopFormats, ThePcmDoesNotDependOnTheSpaceGiven)
{
    const FormatCase& c = GetParam();
    const std::string path = MakeFile(c);
    ASSERT_FALSE(path.empty()) << "could not make the " << c.name << " file";
    FormatRun run;
    ASSERT_TRUE(run.Open(c, path));

    mp3test::RecordingClient usual(4608 / run.frameBytes * run.frameBytes);
    const std::vector<uint8_t> reference = run.Decode(usual);
    ASSERT_EQ(int64_t(reference.size()) % run.frameBytes, 0);
    // A length told by a tag or the data is exact; a CBR stream without a
    // tag is measured from its bytes and bitrate, within a frame.
    const int64_t tolerance = std::string(c.extension) == ".mp2" ? 1152 : 0;
    EXPECT_NEAR(double(int64_t(reference.size()) / run.frameBytes), double(run.item.totalFrames), double(tolerance))
        << "every frame of the length told";

    mp3test::RecordingClient oneFrame(run.frameBytes);
    EXPECT_TRUE(run.Decode(oneFrame) == reference) << "spaces of one sample frame";
    mp3test::RecordingClient oneBlock(int32_t(reference.size()) + 65536);
    EXPECT_TRUE(run.Decode(oneBlock) == reference) << "one block for the whole item";
}

TEST_P(DecodeLoopFormats, EveryStretchAfterASeekIsTheContinuousDecode)
{
    const FormatCase& c = GetParam();
    const std::string path = MakeFile(c);
    ASSERT_FALSE(path.empty());
    FormatRun run;
    ASSERT_TRUE(run.Open(c, path));
    mp3test::RecordingClient plain(4096 / run.frameBytes * run.frameBytes);
    const std::vector<uint8_t> reference = run.Decode(plain);
    ASSERT_FALSE(reference.empty());
    // Buffers of about 1/200 of the item: ten of them are 5 % of it.
    const int32_t bufferBytes = std::max<int32_t>(1, int32_t(reference.size() / 200) / run.frameBytes) * run.frameBytes;

    // Targets spread over the item, forward and back; one at every 10th buffer.
    const int64_t durationMs = run.item.totalFrames * 1000 / run.item.format.sampleRate;
    const std::vector<int64_t> targetsMs
        = { durationMs * 6 / 10, durationMs / 10, durationMs * 9 / 10, durationMs * 3 / 10, 0, durationMs / 2, 7 };
    std::vector<int64_t> reached;
    mp3test::RecordingClient seeking(bufferBytes);
    seeking.onSubmit = [&](mp3test::RecordingClient& client) {
        if (client.submits % 10 != 0 || reached.size() == targetsMs.size())
            return;
        LockGuard guard(client.decodeLock); // as SeekTo holds it
        int64_t frame = -1;
        ASSERT_TRUE(run.decoder->Seek(targetsMs[reached.size()], frame)) << targetsMs[reached.size()];
        EXPECT_EQ(frame, targetsMs[reached.size()] * run.item.format.sampleRate / 1000) << "on the sample asked for";
        reached.push_back(frame);
        client.seekPending = true;
    };
    const std::vector<uint8_t> heard = run.Decode(seeking);
    ASSERT_EQ(reached.size(), targetsMs.size());
    ASSERT_EQ(seeking.seekMarks.size(), reached.size());
    EXPECT_TRUE(std::equal(heard.begin(), heard.begin() + std::ptrdiff_t(seeking.seekMarks[0]), reference.begin()))
        << "the start before the first seek";
    for (size_t i = 0; i < reached.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "seek " << i << " to frame " << reached[i]);
        const size_t from = seeking.seekMarks[i];
        const size_t to = i + 1 < reached.size() ? seeking.seekMarks[i + 1] : heard.size();
        const size_t start = size_t(reached[i]) * size_t(run.frameBytes);
        ASSERT_LE(start + (to - from), reference.size());
        const auto difference = std::mismatch(heard.begin() + std::ptrdiff_t(from), heard.begin() + std::ptrdiff_t(to),
            reference.begin() + std::ptrdiff_t(start));
        EXPECT_TRUE(difference.first == heard.begin() + std::ptrdiff_t(to))
            << "first difference " << (difference.first - heard.begin() - std::ptrdiff_t(from)) / run.frameBytes
            << " frames after the seek, of " << (to - from) / size_t(run.frameBytes);
        if (i + 1 == reached.size()) {
            EXPECT_EQ(start + (to - from), reference.size()) << "the last stretch runs to the end";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, DecodeLoopFormats, ::testing::ValuesIn(Cases),
    [](const auto& test) { return std::string(test.param.name); });

} // namespace
} // namespace tolvo
