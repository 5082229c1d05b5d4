// Network stream playback through a recording fake of the decode thread,
// against small loopback servers: the PCM of an MP3 station equals mpg123's
// decode of the file, an Ogg station's matches oggdec and posts its titles,
// a close that ends the stream, a break that is mended without a repeat,
// plain HTTP that just ends, a body that is not audio, and stops in every
// state; and the decoders fed a byte a read give the same PCM.
#include "engine/stream/NetworkStream.h"

#include "../mp3/mp3_fixture.h"
#include "engine/mp3/Mp3Frame.h"
#include "engine/mp3/Mp3Source.h"
#include "engine/plugin/PluginSet.h"
#include "engine/vorbis/VorbisDecoder.h"
#include "platform/MessageQueue.h"

#include "../../support/IcyStreamMaker.h"
#include "../../support/LoopbackServer.h"

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tolvo {
namespace {

using namespace mp3test;
using test::IcyBody;
using test::LoopbackServer;
using test::MetadataBlock;
using test::StreamTitleText;
using Connection = LoopbackServer::Connection;
using namespace std::chrono_literals;

// The decode thread as a stream sees it: the output is always "playing
// something" unless the test says it ran dry.
class StreamClient : public RecordingClient {
public:
    // The base class does the recording. The overrides below answer the stream's questions from
    // members a test can set, or note calls for it to check.
    StreamClient()
        : RecordingClient(4608)
    {
    }
    bool StopRequested() const override { return stopFlag.load(); }
    // Zero tells the loop that nothing is left to play and sends it back to buffering. The
    // rebuffering case relies on this and recognises the state by prebufferRestarts.
    int32_t QueuedBuffers() override { return outputDry.load() ? 0 : 4; }
    void RestartPrebuffer() override { ++prebufferRestarts; }
    // Counted here too, for tests that watch from another thread.
    void SubmitHeld() override
    {
        // The base call comes first, so a thread that sees submitted above zero knows that one
        // whole submission is over.
        RecordingClient::SubmitHeld();
        ++submitted;
    }
    PlayerState State() override { return state; }
    void ChangeState(PlayerState next) override
    {
        // state and states are plain members, touched by the thread that runs Play. A test must
        // read them only after Play has returned.
        state = next;
        states.push_back(next);
    }
    void ReportFailure(PlaybackFailure failure) override { reported = failure; }

    // These four are atomic because StopEndsEveryWait sets or polls them from the test's thread
    // while Play runs on another.
    std::atomic<bool> stopFlag { false };
    std::atomic<bool> outputDry { false };
    std::atomic<int> prebufferRestarts { 0 };
    std::atomic<int> submitted { 0 };
    PlayerState state = PlayerState::Playing;
    std::vector<PlayerState> states;
    PlaybackFailure reported = PlaybackFailure::None;
};

// One playback with its own stream, client and item. Tests set up the client and the stream's
// Client() first, call Play once, then check what was recorded.
struct StreamRun {
    NetworkStream stream;
    StreamClient client;
    OpenedItem item;

    // Prepare, Begin, Loop, End and Rewind as the decode thread runs them; -1 when
    // Prepare or Begin refused.
    int Play(const std::u16string& url)
    {
        // A refused URL gives -2, apart from the -1 of a failed start, so a test that expects -1
        // cannot pass on a bad URL. Nothing was prepared, so there is nothing to rewind.
        if (!stream.OpenUrl(url.c_str()))
            return -2;
        // Begin runs only if Prepare succeeded. When either refuses, Rewind is called without End,
        // since End pairs with a Begin that worked.
        if (!stream.Prepare(client, item) || !stream.Begin()) {
            stream.Rewind();
            return -1;
        }
        const int result = stream.Loop(client);
        // Only a natural end hands over the partly filled last buffer. The comparisons of PCM
        // length with madplay and oggdec need that remainder; after a stop or an error it is left
        // out.
        if (result == LoopEnded)
            client.SubmitRest();
        stream.End();
        stream.Rewind();
        return result;
    }
};

// The icy headers mark the answer as a live station, whose close leads to reconnection. An
// interval of 0 announces no metadata, so the body can be bare MP3 bytes.
std::string IcyOk(uint32_t metaint)
{
    return "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nicy-name: Loopback FM\r\nicy-metaint:"
        + std::to_string(metaint) + "\r\n\r\n";
}

// No icy headers here: the stream takes the close as the end of the item and makes no second
// request.
const std::string PlainOk = "HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n";
const std::string NotFound = "HTTP/1.0 404 Not Found\r\n\r\n";

// 3 s of CBR 128 kbit/s without a tag frame, so that every frame is audio.
std::string StationMp3() { return MakeFixture("station.mp3", StereoSource, "lame --quiet -b 128 -t {wav} {out}"); }

// The offset of the first frame header at or after `from`.
size_t FrameBoundary(const std::vector<uint8_t>& mp3, size_t from)
{
    size_t at = 0;
    while (at < mp3.size()) {
        StreamFormat format;
        if (at + 4 > mp3.size()
            || !ParseFrameHeader(uint32_t(mp3[at]) << 24 | mp3[at + 1] << 16 | mp3[at + 2] << 8 | mp3[at + 3], format))
            return mp3.size();
        if (at >= from)
            return at;
        at += size_t(format.frameLength);
    }
    return mp3.size();
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t from, size_t to)
{
    // The range is half open, so Slice(0, cut) and Slice(cut, size) join up without losing or
    // repeating a byte. It needs from <= to <= bytes.size().
    return std::vector<uint8_t>(bytes.begin() + std::ptrdiff_t(from), bytes.begin() + std::ptrdiff_t(to));
}

TEST(NetworkStream, Mp3StationPlaysEveryFrameWithoutItsMetadata)
{
    const std::string path = StationMp3();
    ASSERT_FALSE(path.empty());
    const std::vector<uint8_t> mp3 = ReadBytes(path);
    const std::vector<int16_t> reference = Mpg123Decode(path);
    ASSERT_FALSE(reference.empty());
    const std::vector<uint8_t> body = IcyBody(mp3, 1000,
        { MetadataBlock(StreamTitleText("Loopback - One")), MetadataBlock(""), MetadataBlock(std::string(4080, 'z')) });
    // Later connections would find the station gone; there are none.
    LoopbackServer server([&](Connection& c) {
        if (c.ReadRequest().empty())
            return;
        if (c.Index() > 0) {
            c.Send(NotFound);
            return;
        }
        c.Send(IcyOk(1000));
        c.Send(body);
    });
    StreamRun run;
    EXPECT_EQ(run.Play(server.WideUrl("/live")), LoopEnded);
    EXPECT_EQ(run.item.format.sampleRate, 44100);
    EXPECT_EQ(run.item.format.channels, 2);
    EXPECT_EQ(run.item.format.bitrate, 128);
    const std::vector<int16_t> pcm = ToSamples(run.client.pcm);
    ASSERT_EQ(pcm.size(), reference.size());
    const auto difference = std::mismatch(pcm.begin(), pcm.end(), reference.begin());
    EXPECT_TRUE(difference.first == pcm.end())
        << "PCM differs from mpg123's at sample " << difference.first - pcm.begin();
    EXPECT_EQ(server.Requests().size(), 1u); // a close ends the stream
    std::u16string title;
    EXPECT_FALSE(run.stream.Client().GetStreamTitle(title)); // the last block carried none
    EXPECT_EQ(run.stream.Status(), StreamIdle);
}

// A stream neither MP3 nor Ogg Vorbis is offered to the plug-ins: the Opus
// plug-in takes an Ogg Opus station, and what it decodes is opusdec's decode
// of the same file, to its end.
TEST(NetworkStream, AStreamOfAnotherFormatPlaysThroughAPlugin)
{
    const std::string opus = MakeFixture("station.opus", StereoSource, "opusenc --quiet --bitrate 96 {wav} {out}");
    ASSERT_FALSE(opus.empty());
    const std::string decoded = opus + ".opusdec.raw";
    ASSERT_TRUE(RunCommand("opusdec --quiet --rate 48000 --force-wav '" + opus + "' '" + decoded + ".wav'"));
    const std::vector<int16_t> reference = ReadWavSamples(decoded + ".wav");
    ASSERT_FALSE(reference.empty());
    const std::vector<uint8_t> body = ReadBytes(opus);
    LoopbackServer server([&](Connection& c) {
        if (!c.ReadRequest().empty() && c.Send("HTTP/1.0 200 OK\r\nContent-Type: audio/ogg\r\n\r\n"))
            c.Send(body);
    });
    StreamRun run;
    EXPECT_EQ(run.Play(server.WideUrl("/opus")), LoopEnded);
    EXPECT_EQ(run.stream.Codec(), StreamCodec::Plugin);
    EXPECT_EQ(run.item.format.sampleRate, 48000);
    EXPECT_EQ(run.item.format.channels, 2);
    const std::vector<int16_t> pcm = ToSamples(run.client.pcm);
    EXPECT_NEAR(double(pcm.size()), double(reference.size()), 2.0 * 960 * 2) << "the whole stream, within a packet";
    const size_t common = std::min(pcm.size(), reference.size());
    double signal = 0, noise = 0;
    for (size_t i = 0; i < common; ++i) {
        signal += double(reference[i]) * reference[i];
        noise += (double(reference[i]) - pcm[i]) * (double(reference[i]) - pcm[i]);
    }
    EXPECT_GT(10 * std::log10(signal / std::max(noise, 1.0)), 40.0) << "opusdec's samples, in place";
}

// A plug-in that takes a stream and then neither takes a byte nor gives a
// sample ends it with an error once the block is full, instead of spinning.
TEST(NetworkStream, APluginThatMakesNoProgressEndsTheStream)
{
    std::string body = "STALL";
    body.resize(64 * 1024, 'x');
    LoopbackServer server([&](Connection& c) {
        if (!c.ReadRequest().empty() && c.Send(PlainOk))
            c.Send(body);
    });
    NetworkStream stream(PluginSet::Load(TEST_PLUGIN_DIR));
    StreamClient client;
    OpenedItem item;
    ASSERT_TRUE(stream.OpenUrl(server.WideUrl("/stall").c_str()));
    ASSERT_TRUE(stream.Prepare(client, item));
    EXPECT_EQ(stream.Codec(), StreamCodec::Plugin);
    ASSERT_TRUE(stream.Begin());
    EXPECT_EQ(stream.Loop(client), LoopError);
    EXPECT_TRUE(client.pcm.empty());
    stream.End();
    stream.Rewind();
}

// The smallest ring the client takes (two chunks) still plays a station to
// its end: a read never waits for more than the ring can hold while one of
// its chunks is partly read.
TEST(NetworkStream, TheSmallestRingPlaysTheWholeStation)
{
    const std::string path = StationMp3();
    ASSERT_FALSE(path.empty());
    const std::vector<uint8_t> mp3 = ReadBytes(path);
    const std::vector<int16_t> reference = Mpg123Decode(path);
    LoopbackServer server([&](Connection& c) {
        if (!c.ReadRequest().empty() && c.Send(PlainOk))
            c.Send(mp3);
    });
    for (const bool dry : { false, true }) {
        SCOPED_TRACE(dry ? "the output runs dry at every wait" : "the output plays on");
        StreamRun run;
        ASSERT_TRUE(run.stream.Client().SetCapacity(MinChunkCount)); // the prebuffer follows it down
        run.client.outputDry = dry;
        EXPECT_EQ(run.Play(server.WideUrl("/")), LoopEnded);
        EXPECT_TRUE(ToSamples(run.client.pcm) == reference) << "mpg123's samples, all of them";
    }
}

TEST(NetworkStream, HowAStreamEnds)
{
    const std::string path = StationMp3();
    ASSERT_FALSE(path.empty());
    const std::vector<uint8_t> mp3 = ReadBytes(path);
    const std::vector<int16_t> whole = Mpg123Decode(path);
    const size_t cut = FrameBoundary(mp3, mp3.size() / 2);
    ASSERT_LT(cut, mp3.size());
    struct Case {
        const char* name;
        LoopbackServer::Script script;
        int result;
        size_t requests;
        PlaybackFailure failure;
        double minimumShare; // of the whole file's PCM that must come out, in order from its start
        double maximumShare = 1.0;
        bool sameToTheEnd = false; // every sample that came out is the file's, in order
    };
    const std::vector<Case> cases = {
        { "plain http ends at the close",
            [&](Connection& c) {
                if (!c.ReadRequest().empty() && c.Send(PlainOk))
                    c.Send(mp3);
            },
            LoopEnded, 1, PlaybackFailure::None, 0.99 },
        { "a station that closes mid-stream ends there",
            [&](Connection& c) {
                if (!c.ReadRequest().empty() && c.Send(IcyOk(0)))
                    c.Send(Slice(mp3, 0, cut));
            },
            LoopEnded, 1, PlaybackFailure::None, 0.45, 0.55 },
        { "a server that replays its file on every request plays it once",
            [&](Connection& c) {
                if (!c.ReadRequest().empty() && c.Send(IcyOk(0)))
                    c.Send(mp3);
            },
            LoopEnded, 1, PlaybackFailure::None, 0.99 },
        { "a station that breaks off goes on where it broke off, nothing twice",
            [&](Connection& c) {
                if (c.ReadRequest().empty() || !c.Send(IcyOk(0)))
                    return;
                // The second answer starts with a burst of what was sent before.
                c.Send(c.Index() == 0 ? Slice(mp3, 0, cut) : Slice(mp3, FrameBoundary(mp3, cut / 2), mp3.size()));
                if (c.Index() == 0)
                    c.Stall();
            },
            LoopEnded, 2, PlaybackFailure::None, 0.99, 1.0, true },
        { "a station that breaks off is reconnected; when it is gone the stream fails",
            [&](Connection& c) {
                if (c.ReadRequest().empty())
                    return;
                if (c.Index() > 0) {
                    c.Send(NotFound);
                    return;
                }
                c.Send(IcyOk(0));
                c.Send(Slice(mp3, 0, cut));
                c.Stall();
            },
            LoopError, 2, PlaybackFailure::Read, 0.45, 0.55 },
        { "a station that keeps breaking off is given up after a few tries",
            [&](Connection& c) {
                if (!c.ReadRequest().empty() && c.Send(IcyOk(0)) && (c.Index() > 0 || c.Send(Slice(mp3, 0, cut))))
                    c.Stall();
            },
            LoopError, 1 + size_t(MaxReconnects), PlaybackFailure::Read, 0.45, 0.55 },
    };
    for (const Case& c : cases) {
        LoopbackServer server(c.script);
        StreamRun run;
        run.stream.Client().SetTimeouts({ 2000, 400, 10 });
        ASSERT_TRUE(run.stream.Client().SetPrebuffer(4)); // half of the file comes before the stall
        EXPECT_EQ(run.Play(server.WideUrl("/")), c.result) << c.name;
        EXPECT_EQ(server.Requests().size(), c.requests) << c.name;
        EXPECT_EQ(run.client.reported, c.failure) << c.name;
        const std::vector<int16_t> pcm = ToSamples(run.client.pcm);
        EXPECT_GE(double(pcm.size()), c.minimumShare * double(whole.size())) << c.name;
        EXPECT_LE(double(pcm.size()), c.maximumShare * double(whole.size()) + 4608) << c.name;
        const size_t start = std::min(pcm.size(), c.sameToTheEnd ? whole.size() : whole.size() / 3);
        EXPECT_TRUE(std::equal(pcm.begin(), pcm.begin() + std::ptrdiff_t(start), whole.begin())) << c.name;
    }
}

TEST(NetworkStream, BodyThatIsNotAudioFailsTheStart)
{
    std::string html = "<html><body>";
    while (html.size() < 200000)
        html += "<p>This station has moved.</p>\n";
    LoopbackServer server([&](Connection& c) {
        if (!c.ReadRequest().empty() && c.Send("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"))
            c.Send(html);
    });
    StreamRun run;
    // The refusal must come from Prepare or Begin, before the loop runs, and leave no codec
    // selected.
    EXPECT_EQ(run.Play(server.WideUrl("/")), -1);
    EXPECT_EQ(run.client.reported, PlaybackFailure::Decode);
    EXPECT_EQ(run.stream.Codec(), StreamCodec::None);
}

TEST(NetworkStream, OggStationMatchesOggdecAndPostsEachTitle)
{
    const std::string first
        = MakeFixture("one.ogg", StereoSource, "oggenc -Q -q 3 -t 'First' -a 'Band' -o {out} {wav}");
    const std::string second = MakeFixture("two.ogg", StereoSource, "oggenc -Q -q 3 -t 'Second' -o {out} {wav}");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    std::vector<uint8_t> chained = ReadBytes(first);
    const std::vector<uint8_t> tail = ReadBytes(second);
    chained.insert(chained.end(), tail.begin(), tail.end());
    const std::string chainedPath = FixtureFolder() + "/chained.ogg";
    WriteBytes(chainedPath, chained);
    ASSERT_TRUE(RunCommand("oggdec -Q -o " + chainedPath + ".wav " + chainedPath));
    const std::vector<int16_t> reference = ReadWavSamples(chainedPath + ".wav");
    ASSERT_FALSE(reference.empty());

    LoopbackServer server([&](Connection& c) {
        if (!c.ReadRequest().empty() && c.Send("HTTP/1.0 200 OK\r\nContent-Type: application/ogg\r\n\r\n"))
            c.Send(chained);
    });
    MessageQueue queue;
    StreamRun run;
    run.stream.Client().SetWindow(queue.RegisterWindow());
    // Titles are read back when each is posted, on the loop's own thread.
    std::vector<std::u16string> titles;
    run.client.onSubmit = [&](RecordingClient&) {
        while (auto message = queue.Peek()) {
            std::u16string title;
            if (message->message == WM_PLAYER_STREAMTITLE && run.stream.Client().GetStreamTitle(title))
                titles.push_back(title);
        }
    };
    EXPECT_EQ(run.Play(server.WideUrl("/radio.ogg")), LoopEnded);
    EXPECT_EQ(run.stream.Codec(), StreamCodec::Vorbis);
    EXPECT_EQ(titles, (std::vector<std::u16string> { u"Band - First", u"Second" }));
    const std::vector<int16_t> pcm = ToSamples(run.client.pcm);
    ASSERT_EQ(pcm.size(), reference.size());
    double signal = 0, noise = 0;
    for (size_t i = 0; i < pcm.size(); ++i) {
        signal += double(reference[i]) * reference[i];
        noise += (double(reference[i]) - pcm[i]) * (double(reference[i]) - pcm[i]);
    }
    // Tremor's integer decoder against libvorbis: about 1 LSB apart.
    EXPECT_GT(10 * std::log10(signal / std::max(noise, 1.0)), 60.0);
}

// The whole file through a file decoder and the decode loop.
std::vector<uint8_t> FileDecode(SourceDecoder& decoder, const std::string& path)
{
    OpenedItem item;
    if (!decoder.Open(DevicePath(path).c_str(), {}, item) || !decoder.Begin())
        return {};
    RecordingClient client;
    const int result = decoder.Loop(client);
    client.SubmitRest();
    decoder.End();
    decoder.Close();
    return result == LoopEnded ? client.pcm : std::vector<uint8_t> {};
}

// Each stream decoder fed a byte a read gives the PCM it gives from whole
// blocks: for MP3 (with ICY metadata between the bytes) and Ogg Vorbis that
// is the file decoder's PCM of the same file; a plug-in's (Opus) is its own
// decode of whole blocks.
TEST(NetworkStream, ThePcmDoesNotDependOnHowTheStreamIsRead)
{
    struct Case {
        const char* name;
        std::string file;
        std::string headers;
        uint32_t metaint; // 0: no ICY metadata
        StreamCodec codec;
        std::function<std::unique_ptr<SourceDecoder>()> fileDecoder; // null: no file decode to compare with
    };
    const Case cases[] = {
        { "MP3", StationMp3(), IcyOk(1000), 1000, StreamCodec::Mp3, [] { return std::make_unique<Mp3Source>(); } },
        { "Ogg Vorbis", MakeFixture("one.ogg", StereoSource, "oggenc -Q -q 3 -t 'First' -a 'Band' -o {out} {wav}"),
            "HTTP/1.0 200 OK\r\nContent-Type: application/ogg\r\n\r\n", 0, StreamCodec::Vorbis,
            [] { return std::make_unique<VorbisDecoder>(); } },
        { "Opus through a plug-in",
            MakeFixture("station.opus", StereoSource, "opusenc --quiet --bitrate 96 {wav} {out}"),
            "HTTP/1.0 200 OK\r\nContent-Type: audio/ogg\r\n\r\n", 0, StreamCodec::Plugin, nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.file.empty());
        const std::vector<uint8_t> file = ReadBytes(c.file);
        const std::vector<uint8_t> body
            = c.metaint > 0 ? IcyBody(file, c.metaint, { MetadataBlock(StreamTitleText("Loopback - One")) }) : file;
        LoopbackServer server([&](Connection& connection) {
            if (!connection.ReadRequest().empty() && connection.Send(c.headers))
                connection.Send(body);
        });
        std::vector<uint8_t> blocks;
        for (const uint32_t readLimit : { 0u, 1u }) {
            SCOPED_TRACE(readLimit == 0 ? "whole blocks" : "a byte a read");
            StreamRun run;
            run.stream.SetReadLimit(readLimit);
            ASSERT_EQ(run.Play(server.WideUrl("/live")), LoopEnded);
            EXPECT_EQ(run.stream.Codec(), c.codec);
            ASSERT_FALSE(run.client.pcm.empty());
            if (readLimit == 0)
                blocks = run.client.pcm;
            else
                EXPECT_TRUE(run.client.pcm == blocks)
                    << run.client.pcm.size() << " bytes, " << blocks.size() << " from blocks";
        }
        if (c.fileDecoder) {
            const std::unique_ptr<SourceDecoder> decoder = c.fileDecoder();
            const std::vector<uint8_t> fromFile = FileDecode(*decoder, c.file);
            ASSERT_FALSE(fromFile.empty());
            EXPECT_TRUE(blocks == fromFile)
                << blocks.size() << " bytes from the stream, " << fromFile.size() << " from the file";
        }
    }
}

TEST(NetworkStream, StopEndsEveryWait)
{
    const std::string path = StationMp3();
    ASSERT_FALSE(path.empty());
    const std::vector<uint8_t> mp3 = ReadBytes(path);
    auto stalledStation = [&](Connection& c) {
        if (!c.ReadRequest().empty() && c.Send(IcyOk(0)) && c.Send(mp3))
            c.Stall();
    };
    struct Case {
        const char* name;
        LoopbackServer::Script script;
        bool outputDry; // the output has run dry: the loop buffers again
        std::function<bool(StreamRun&)> inState;
    };
    const std::vector<Case> cases = {
        { "connecting",
            [](Connection& c) {
                c.ReadRequest();
                c.Stall();
            },
            false, [](StreamRun& r) { return r.stream.Status() == StreamConnecting; } },
        { "prebuffering",
            [](Connection& c) {
                if (!c.ReadRequest().empty() && c.Send(IcyOk(0)))
                    c.Stall();
            },
            false, [](StreamRun& r) { return r.stream.Status() == StreamBuffering; } },
        { "playing a stalled stream", stalledStation, false, [](StreamRun& r) { return r.client.submitted > 0; } },
        { "rebuffering", stalledStation, true, [](StreamRun& r) { return r.client.prebufferRestarts > 0; } },
    };
    for (const Case& c : cases) {
        LoopbackServer server(c.script);
        StreamRun run;
        run.stream.Client().SetTimeouts({ 600000, 600000 }); // only the stop ends these waits
        ASSERT_TRUE(run.stream.Client().SetPrebuffer(4)); // the file is shorter than the default prebuffer
        run.client.outputDry = c.outputDry;
        auto playing = std::async(std::launch::async, [&] { return run.Play(server.WideUrl("/")); });
        server.WaitForRequests(1);
        while (!c.inState(run))
            std::this_thread::sleep_for(1ms);
        run.client.stopFlag = true;
        run.stream.RequestStop();
        const int result = playing.get();
        EXPECT_TRUE(result == LoopStopped || result == -1) << c.name << ": " << result;
    }
}

TEST(NetworkStream, StreamTextsFromTheStreamItself)
{
    // An ID3v2 tag at the start of the stream names a station that sent no name.
    std::vector<uint8_t> tag = { 'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0 };
    // Appends one ID3v2.3 text frame: id, size, two flag bytes, an encoding byte of 0 and the
    // text. The size counts the encoding byte but not the 10-byte frame header, so "Morning Show"
    // with 12 characters gives 13.
    auto frame = [&](const char* id, const std::string& text) {
        const uint32_t size = uint32_t(text.size() + 1);
        tag.insert(tag.end(), id, id + 4);
        for (int shift : { 24, 16, 8, 0 })
            tag.push_back(uint8_t(size >> shift));
        tag.insert(tag.end(), { 0, 0, 0 });
        tag.insert(tag.end(), text.begin(), text.end());
    };
    frame("TIT2", "Morning Show");
    frame("TPE1", "Radio Tolvo");
    // The tag size leaves out the 10-byte tag header and, unlike the frame sizes, is stored with 7
    // bits per byte. The frames take 23 + 22 = 45 bytes, so byte 9 becomes 45 and bytes 6 to 8
    // stay 0.
    const size_t size = tag.size() - 10;
    for (int i = 0; i < 4; ++i)
        tag[9 - i] = uint8_t((size >> (7 * i)) & 0x7F);
    // The artist comes first in the name although the title frame comes first in the tag. One byte
    // further on, the data no longer starts with "ID3" and the name is empty.
    EXPECT_EQ(Id3StationName(tag.data(), tag.size()), u"Radio Tolvo - Morning Show");
    EXPECT_EQ(Id3StationName(tag.data() + 1, tag.size() - 1), u"");

    const std::vector<uint8_t> mp3 = ReadBytes(StationMp3());
    ASSERT_GT(mp3.size(), 8192u);
    StreamFormat format;
    // The starting value differs from the expected 100, so the check proves that the call stored
    // an offset.
    size_t offset = 99;
    std::vector<uint8_t> shifted(100, 0xFF); // sync-like bytes that are no frame
    shifted.insert(shifted.end(), mp3.begin(), mp3.begin() + 4096);
    // A run of 0xFF has the sync bits, but its bitrate index is 15, which is not valid, so
    // detection has to move past it. Of the 4096 bytes passed, 3996 are MP3 data, enough for nine
    // whole frames.
    ASSERT_TRUE(DetectMp3Stream(shifted.data(), 4096, format, offset));
    EXPECT_EQ(offset, 100u);
    EXPECT_EQ(format.layer, 3);
    EXPECT_FALSE(DetectMp3Stream(tag.data(), tag.size(), format, offset));
}

} // namespace
} // namespace tolvo
