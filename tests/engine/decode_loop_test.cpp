// Every format through the one decode loop, as a function of its file: the
// PCM is the same whether the loop hands out spaces of a single sample frame,
// buffers of a usual size, or one block that holds the whole item, and
// whether the decoder reads its file whole or a byte at a time (every read
// short); and with a seek at every 10th buffer (forward and back), each
// stretch after a seek is the continuous decode from the sample the seek
// reported, for either way of reading. A source that
// waits on a network is waited for by the loop: a slow peer while audio is
// queued, an underrun once the output ran dry, and a stop during either.
#include "EngineFixtures.h"
#include "mp3/mp3_fixture.h"

#include "engine/mp3/Mp3Source.h"
#include "engine/plugin/PluginDecoder.h"
#include "engine/vorbis/VorbisDecoder.h"
#include "engine/wav/WavDecoder.h"
#include "sources/FileReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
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
    // A plug-in opens its file itself, by path: no reader of ours can shorten
    // its reads.
    bool readsItsOwnFile = false;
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
    { "Flac", ".flac", "flac -s -f {wav} -o {out}", 44100, 2, Plugin, true },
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

// A copy of the case's file that every reader opened on it reads one byte
// at a time.
std::string ByteAtATime(const std::string& path)
{
    const std::filesystem::path from(path);
    const std::filesystem::path copy
        = from.parent_path() / (from.stem().string() + "-bytewise" + from.extension().string());
    std::error_code error;
    std::filesystem::copy_file(from, copy, std::filesystem::copy_options::overwrite_existing, error);
    if (error)
        return {};
    InjectShortReads(test::DevicePath(copy), 1);
    return copy.string();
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

TEST_P(DecodeLoopFormats, ThePcmDoesNotDependOnHowTheFileIsRead)
{
    const FormatCase& c = GetParam();
    if (c.readsItsOwnFile)
        GTEST_SKIP() << "the decoder reads its file itself";
    const std::string path = MakeFile(c);
    ASSERT_FALSE(path.empty());
    FormatRun whole;
    ASSERT_TRUE(whole.Open(c, path));
    mp3test::RecordingClient usual(4608 / whole.frameBytes * whole.frameBytes);
    const std::vector<uint8_t> reference = whole.Decode(usual);
    ASSERT_FALSE(reference.empty());

    const std::string bytewise = ByteAtATime(path);
    ASSERT_FALSE(bytewise.empty());
    FormatRun run;
    ASSERT_TRUE(run.Open(c, bytewise)) << "opened from reads of one byte";
    EXPECT_EQ(run.item.totalFrames, whole.item.totalFrames);
    mp3test::RecordingClient usualBuffers(4608 / run.frameBytes * run.frameBytes);
    EXPECT_TRUE(run.Decode(usualBuffers) == reference) << "read a byte at a time, usual buffers";
    mp3test::RecordingClient oneBlock(int32_t(reference.size()) + 65536);
    EXPECT_TRUE(run.Decode(oneBlock) == reference) << "read a byte at a time, one block";
    EXPECT_GT(ShortenedReads(test::DevicePath(bytewise)), std::filesystem::file_size(path) / 2)
        << "the decoder's reads went through the short reader";
}

// Seeks at every 10th buffer, forward and back, and each stretch after one
// compared with the continuous decode.
void SeekEverywhere(FormatRun& run, const std::vector<uint8_t>& reference)
{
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

TEST_P(DecodeLoopFormats, EveryStretchAfterASeekIsTheContinuousDecode)
{
    const FormatCase& c = GetParam();
    const std::string path = MakeFile(c);
    ASSERT_FALSE(path.empty());
    std::vector<uint8_t> reference;
    {
        FormatRun whole;
        ASSERT_TRUE(whole.Open(c, path));
        mp3test::RecordingClient plain(4096 / whole.frameBytes * whole.frameBytes);
        reference = whole.Decode(plain);
    }
    ASSERT_FALSE(reference.empty());
    for (const bool bytewise : { false, true }) {
        if (bytewise && c.readsItsOwnFile)
            continue; // no reader of ours can shorten its reads
        SCOPED_TRACE(bytewise ? "read a byte at a time" : "read whole");
        const std::string input = bytewise ? ByteAtATime(path) : path;
        ASSERT_FALSE(input.empty());
        FormatRun run;
        ASSERT_TRUE(run.Open(c, input));
        SeekEverywhere(run, reference);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, DecodeLoopFormats, ::testing::ValuesIn(Cases),
    [](const auto& test) { return std::string(test.param.name); });

// ---- a source that waits on a network -------------------------------------

const char* StateName(PlayerState state)
{
    switch (state) {
    case PlayerState::Stopped:
        return "Stopped";
    case PlayerState::Playing:
        return "Playing";
    case PlayerState::Paused:
        return "Paused";
    case PlayerState::Starting:
        return "Starting";
    }
    return "?";
}

// The decode thread with an output whose queue the test sets, keeping every
// state change, prebuffer restart and wait in one list, in order.
class NetworkClient final : public mp3test::RecordingClient {
public:
    NetworkClient()
        : RecordingClient(4096)
    {
    }
    int32_t QueuedBuffers() override { return queued; }
    void RestartPrebuffer() override { events.push_back("prebuffer"); }
    PlayerState State() override { return state; }
    void ChangeState(PlayerState next) override
    {
        state = next;
        events.push_back(StateName(next));
    }
    void ReportFailure(PlaybackFailure failure) override { reported = failure; }

    int32_t queued = 4;
    PlayerState state = PlayerState::Playing;
    std::vector<std::string> events;
    std::optional<PlaybackFailure> reported;
};

// A network source of the test's own: each Produce() takes the next step of
// its script and writes that many 16-bit mono frames that count on from the
// last, so the PCM shows anything lost or given twice; what happens in its
// waits is the test's.
class ScriptedStream final : public SourceDecoder {
public:
    struct Step {
        Produced result;
        int32_t frames;
    };

    ScriptedStream(NetworkClient& client, std::vector<Step> steps)
        : client_(client)
        , steps_(std::move(steps))
    {
    }

    bool Open(const char16_t*, const OpenOptions&, OpenedItem&) override { return true; }
    bool Seek(int64_t, int64_t&) override { return false; }
    Produced Produce(PcmSpace space, int32_t& written, PlaybackFailure& failure) override
    {
        EXPECT_TRUE(client_.decodeLock.HeldByCurrentThread());
        written = 0;
        if (onProduce)
            onProduce(produced);
        if (produced == steps_.size())
            return Produced::Ended;
        const Step step = steps_[produced++];
        for (int32_t i = 0; i < step.frames && written + 2 <= space.bytes; ++i, written += 2) {
            space.data[written] = uint8_t(counter_ & 0xFF);
            space.data[written + 1] = uint8_t(counter_ >> 8);
            ++counter_;
        }
        failure = PlaybackFailure::Read;
        return step.result;
    }
    int32_t MinimumSpace() const override { return 2; }
    bool AwaitInput(int32_t timeoutMs) override
    {
        EXPECT_FALSE(client_.decodeLock.HeldByCurrentThread()) << "a wait on the network holds the decode lock";
        EXPECT_GT(timeoutMs, 0);
        client_.events.push_back("await");
        return onAwait ? onAwait(++awaits_) : true;
    }
    void Refill() override
    {
        EXPECT_FALSE(client_.decodeLock.HeldByCurrentThread()) << "a wait on the network holds the decode lock";
        client_.events.push_back("refill");
        if (onRefill)
            onRefill();
    }
    void Rewind() override {}
    void Close() override {}

    // The result of the n-th AwaitInput (from 1): true once the input is there.
    std::function<bool(int)> onAwait;
    std::function<void()> onRefill;
    // Run at the start of each Produce() with the number of its step.
    std::function<void(size_t)> onProduce;
    size_t produced = 0;

private:
    NetworkClient& client_;
    std::vector<Step> steps_;
    int32_t awaits_ = 0;
    uint16_t counter_ = 0;
};

// The frames 0 .. count-1 as ScriptedStream writes them.
std::vector<uint8_t> CountedFrames(int32_t count)
{
    std::vector<uint8_t> pcm;
    for (int32_t i = 0; i < count; ++i) {
        pcm.push_back(uint8_t(i & 0xFF));
        pcm.push_back(uint8_t(i >> 8));
    }
    return pcm;
}

TEST(DecodeLoopWaiting, ASlowPeerIsWaitedForAndAnUnderrunBuffersAgain)
{
    struct Case {
        const char* name;
        int32_t queued; // output buffers queued when the source starts to wait
        std::function<void(NetworkClient&, ScriptedStream&)> script;
        int result;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        { "a slow peer while the output plays: only waited for", 4,
            [](NetworkClient&, ScriptedStream& source) { source.onAwait = [](int call) { return call == 3; }; },
            LoopEnded, { "await", "await", "await" } },
        { "an output that ran dry: Starting while the source buffers again", 0, nullptr, LoopEnded,
            { "Starting", "prebuffer", "refill", "Playing" } },
        { "an output that runs dry while the peer is slow", 4,
            [](NetworkClient& client, ScriptedStream& source) {
                source.onAwait = [&client](int) {
                    client.queued = 0;
                    return false;
                };
            },
            LoopEnded, { "await", "Starting", "prebuffer", "refill", "Playing" } },
        { "a state the user chose while buffering is kept", 0,
            [](NetworkClient& client, ScriptedStream& source) {
                source.onRefill = [&client] { client.ChangeState(PlayerState::Paused); };
            },
            LoopEnded, { "Starting", "prebuffer", "refill", "Paused" } },
        { "a stop while the peer is slow", 4,
            [](NetworkClient& client, ScriptedStream& source) {
                source.onAwait = [&client](int) {
                    client.stop = true;
                    return false;
                };
            },
            LoopStopped, { "await" } },
        { "a stop while buffering again", 0,
            [](NetworkClient& client, ScriptedStream& source) { source.onRefill = [&client] { client.stop = true; }; },
            LoopStopped, { "Starting", "prebuffer", "refill", "Playing" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NetworkClient client;
        client.queued = c.queued;
        ScriptedStream source(client,
            { { Produced::More, 100 }, { Produced::Waiting, 0 }, { Produced::More, 100 }, { Produced::Ended, 50 } });
        if (c.script)
            c.script(client, source);
        EXPECT_EQ(RunDecodeLoop(client, source), c.result);
        EXPECT_EQ(client.events, c.events);
        EXPECT_FALSE(client.reported.has_value());
        if (c.result == LoopStopped) {
            EXPECT_EQ(source.produced, 2u) << "nothing is produced after the stop";
            continue;
        }
        client.SubmitRest();
        EXPECT_TRUE(client.pcm == CountedFrames(250)) << "every frame once, in order, across the wait";
    }
}

// A failure a source reports while a stop is requested is the stop's doing
// (a read the stop broke off): the loop ends as stopped, naming no failure.
TEST(DecodeLoopWaiting, AFailureDuringAStopIsTheStop)
{
    for (const bool stopping : { false, true }) {
        SCOPED_TRACE(stopping ? "a stop comes while the source reads" : "no stop");
        NetworkClient client;
        ScriptedStream source(client, { { Produced::More, 10 }, { Produced::Failed, 0 } });
        source.onProduce = [&](size_t step) { client.stop = stopping && step == 1; };
        EXPECT_EQ(RunDecodeLoop(client, source), stopping ? LoopStopped : LoopError);
        if (stopping)
            EXPECT_FALSE(client.reported.has_value());
        else
            EXPECT_EQ(client.reported, PlaybackFailure::Read);
    }
}

} // namespace
} // namespace tolvo
