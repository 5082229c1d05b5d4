// tolvo-play as an internet radio listener, against Icecast fed by ezstream
// on 127.0.0.1 (both started here with a configuration and passwords made
// for the run). An MP3 mount and an Ogg Vorbis mount stream files made here;
// what tolvo-play writes with --output must be a run of the files' own PCM
// (mpg123's decode for MP3, bit for bit; oggdec's for Ogg, within Tremor's
// rounding; Icecast keeps back the last frames a leaving source sent), and
// the titles it prints must come in the files' order. A
// station playlist pointing at the mount plays the same stream. A live
// station that outlasts the run ends where --length says, however it is
// reached.

#include "../support/IcecastServer.h"
#include "../support/LoopbackServer.h"
#include "../support/TestFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tolvo::test::IcecastServer;

const std::string TolvoPlay = std::string(TOLVO_BIN_DIR) + "/tolvo-play";

bool RunShell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

bool HaveTools()
{
    return RunShell(
        "{ command -v sox && command -v lame && command -v mpg123 && command -v oggenc && command -v oggdec; }");
}

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Interleaved 16-bit samples of a WAV file's data chunk.
std::vector<int16_t> WavSamples(const fs::path& path)
{
    const std::string bytes = tolvo::test::ReadAll(path);
    for (size_t at = 12; at + 8 <= bytes.size();) {
        uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        if (bytes.compare(at, 4, "data") == 0) {
            const size_t length = std::min<size_t>(size, bytes.size() - at - 8) / 2;
            std::vector<int16_t> samples(length);
            std::memcpy(samples.data(), bytes.data() + at + 8, length * 2);
            return samples;
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

// The sample offset in `reference` where `window` samples of `ours` starting
// at `from` fit best (least absolute difference), searched in steps of one
// frame of `channels` samples.
size_t BestOffset(const std::vector<int16_t>& reference, const std::vector<int16_t>& ours, size_t from, size_t window,
    int channels, uint64_t& bestError)
{
    size_t best = 0;
    bestError = UINT64_MAX;
    for (size_t offset = 0; offset + window <= reference.size(); offset += size_t(channels)) {
        uint64_t error = 0;
        for (size_t i = 0; i < window && error < bestError; ++i)
            error += uint64_t(std::abs(int(reference[offset + i]) - int(ours[from + i])));
        if (error < bestError) {
            bestError = error;
            best = offset;
        }
    }
    return best;
}

// Signal-to-noise ratio of `ours` from `from` against `reference` from `offset`, over their overlap.
double SnrDecibels(const std::vector<int16_t>& reference, size_t offset, const std::vector<int16_t>& ours, size_t from,
    size_t& compared)
{
    compared = std::min(reference.size() - offset, ours.size() - from);
    double signal = 0;
    double noise = 0;
    for (size_t i = 0; i < compared; ++i) {
        const double a = reference[offset + i];
        signal += a * a;
        noise += (a - ours[from + i]) * (a - ours[from + i]);
    }
    return noise == 0 ? 200.0 : 10.0 * std::log10(signal / noise);
}

// The bytes of a WAV file's data chunk, or -1 when the file is not a
// complete RIFF WAVE file (its sizes must match the file's own).
int64_t WavDataBytes(const fs::path& path)
{
    const std::string bytes = tolvo::test::ReadAll(path);
    auto word = [&](size_t at) {
        uint32_t value = 0;
        std::memcpy(&value, bytes.data() + at, 4);
        return value;
    };
    if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0
        || word(4) != bytes.size() - 8)
        return -1;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const uint32_t size = word(at + 4);
        if (bytes.compare(at, 4, "data") == 0)
            return at + 8 + size == bytes.size() ? int64_t(size) : -1;
        at += 8 + size + (size & 1);
    }
    return -1;
}

// The values of the "title: " lines tolvo-play printed, in order.
std::vector<std::string> Titles(const std::string& output)
{
    std::vector<std::string> titles;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("title: ", 0) == 0)
            titles.push_back(line.substr(7));
    }
    return titles;
}

// `titles` is a non-empty run of `all` that ends with its last entry.
bool InOrderToTheEnd(const std::vector<std::string>& titles, const std::vector<std::string>& all)
{
    if (titles.empty())
        return false;
    const auto first = std::find(all.begin(), all.end(), titles.front());
    return first != all.end() && std::vector<std::string>(first, all.end()) == titles;
}

class TolvoPlayStreamTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!IcecastServer::Available() || !HaveTools())
            GTEST_SKIP() << "icecast2, ezstream, sox, lame, mpg123 or vorbis-tools is not installed "
                            "(scripts/install-deps.sh --test)";
        if (!IcecastServer::CanRunHere())
            GTEST_SKIP() << IcecastServer::CannotRunHere;
        ASSERT_TRUE(server_.Start()) << server_.Log();
        folder_ = server_.Folder();
    }

    // Three songs of two seconds, each its own tone over noise, so that a
    // window of audio fits in one place only.
    fs::path Song(int number, const std::string& encode, const std::string& extension, const std::string& name)
    {
        const fs::path wav = folder_ / ("song" + std::to_string(number) + ".wav");
        const fs::path out = folder_ / (name + extension);
        const std::string synth = "sox -R -n -r 44100 -c 2 -b 16 " + Quoted(wav) + " synth 2 sine "
            + std::to_string(200 * number) + "-" + std::to_string(900 * number) + " synth pinknoise mix gain -8";
        std::string command = encode;
        for (const auto& [key, value] :
            { std::pair<std::string, std::string> { "{wav}", Quoted(wav) }, { "{out}", Quoted(out) } })
            command.replace(command.find(key), key.size(), value);
        return RunShell(synth) && RunShell(command) ? out : fs::path();
    }

    // The PCM of the songs joined into one file, decoded by `decode` ({in},
    // {out}: the joined file and the WAV file); empty when a song is missing
    // or the decoder fails.
    std::vector<int16_t> Reference(const std::vector<fs::path>& songs, std::string decode)
    {
        std::string all;
        for (const auto& song : songs) {
            if (song.empty())
                return {};
            all += tolvo::test::ReadAll(song);
        }
        const fs::path joined = folder_ / ("joined" + songs.front().extension().string());
        const fs::path wav = folder_ / "reference.wav";
        std::ofstream(joined, std::ios::binary) << all;
        for (const auto& [key, value] :
            { std::pair<std::string, std::string> { "{in}", Quoted(joined) }, { "{out}", Quoted(wav) } })
            decode.replace(decode.find(key), key.size(), value);
        return RunShell(decode) ? WavSamples(wav) : std::vector<int16_t>();
    }

    // Plays `input` to the end of the feed into a WAV file; stderr and the status.
    tolvo::test::CommandOutput Listen(const std::string& input, const fs::path& wav)
    {
        return tolvo::test::CaptureCommand(
            "'" + TolvoPlay + "' --output " + Quoted(wav) + " '" + input + "' 2>&1 >/dev/null");
    }

    IcecastServer server_;
    fs::path folder_;
};

TEST_F(TolvoPlayStreamTest, Mp3MountPlaysTheFilesPcmAndPrintsTheTitles)
{
    std::vector<fs::path> songs;
    for (int i = 1; i <= 3; ++i)
        songs.push_back(Song(i, "lame --quiet -b 128 -t {wav} {out}", ".mp3", "Song " + std::to_string(i)));
    // mpg123 decodes the files as one stream, as the listener hears them.
    const std::vector<int16_t> reference = Reference(songs, "mpg123 -q --no-gapless -w {out} {in}");
    ASSERT_FALSE(reference.empty());

    ASSERT_TRUE(server_.Feed("/radio.mp3", "MP3", songs, "Tolvo Test FM")) << server_.Log();
    // Through a station playlist, the way stations publish their streams.
    const fs::path playlist = folder_ / "station.pls";
    std::ofstream(playlist) << "[playlist]\nNumberOfEntries=1\nFile1=" << server_.Url("/radio.mp3") << "\n";
    const fs::path wav = folder_ / "heard.wav";
    const tolvo::test::CommandOutput run = Listen(playlist.string(), wav);
    server_.WaitForFeedEnd();
    ASSERT_EQ(run.status, 0) << run.out;

    EXPECT_NE(run.out.find("station: Tolvo Test FM\n"), std::string::npos) << run.out;
    const std::vector<std::string> titles = Titles(run.out);
    EXPECT_TRUE(InOrderToTheEnd(titles, { "Song 1", "Song 2", "Song 3" })) << run.out;
    EXPECT_GE(titles.size(), 2u) << run.out;

    // From a little after the start on (the first frame may miss its bit
    // reservoir), every sample is mpg123's, to the end of the stream.
    const std::vector<int16_t> heard = WavSamples(wav);
    ASSERT_GT(heard.size(), reference.size() / 2);
    const size_t from = 4 * 1152 * 2;
    uint64_t error = 0;
    const size_t offset = BestOffset(reference, heard, from, 2048, 2, error);
    ASSERT_EQ(error, 0u) << "no place in the files' PCM matches what was heard";
    ASSERT_LE(heard.size() - from, reference.size() - offset) << "audio added after the start";
    EXPECT_TRUE(
        std::equal(heard.begin() + std::ptrdiff_t(from), heard.end(), reference.begin() + std::ptrdiff_t(offset)));
    // Icecast drops the last few frames a source sends before it leaves.
    EXPECT_LT((reference.size() - offset) - (heard.size() - from), 8u * 1152 * 2) << "audio lost at the end";
}

TEST_F(TolvoPlayStreamTest, OggMountPlaysTheFilesPcmAndPrintsEachSongsTitle)
{
    // oggenc reads its comment arguments in the locale's encoding: UTF-8 here.
    const std::vector<fs::path> songs = {
        Song(1, "LC_ALL=C.UTF-8 oggenc -Q -q 4 -a Band -t First -o {out} {wav}", ".ogg", "first"),
        Song(2, "LC_ALL=C.UTF-8 oggenc -Q -q 4 -a Band -t 'Sig\xC3\xBAr' -o {out} {wav}", ".ogg", "second"),
        Song(3, "LC_ALL=C.UTF-8 oggenc -Q -q 4 -t Third -o {out} {wav}", ".ogg", "third"),
    };
    const std::vector<int16_t> reference = Reference(songs, "oggdec -Q -o {out} {in}");
    ASSERT_FALSE(reference.empty());

    ASSERT_TRUE(server_.Feed("/radio.ogg", "Ogg", songs, "Tolvo Ogg FM")) << server_.Log();
    const fs::path wav = folder_ / "heard.wav";
    const tolvo::test::CommandOutput run = Listen(server_.Url("/radio.ogg"), wav);
    server_.WaitForFeedEnd();
    ASSERT_EQ(run.status, 0) << run.out;

    // Titles from each logical stream's comments, UTF-8 shown as UTF-8.
    const std::vector<std::string> titles = Titles(run.out);
    EXPECT_TRUE(InOrderToTheEnd(titles, { "Band - First", "Band - Sig\xC3\xBAr", "Third" })) << run.out;
    EXPECT_GE(titles.size(), 2u) << run.out;

    const std::vector<int16_t> heard = WavSamples(wav);
    ASSERT_GT(heard.size(), reference.size() / 2);
    const size_t from = 8192 * 2; // past the first packet, which is only an overlap
    uint64_t error = 0;
    const size_t offset = BestOffset(reference, heard, from, 2048, 2, error);
    size_t compared = 0;
    // Tremor's integer decode against libvorbis' floating point: about 1 LSB.
    EXPECT_GT(SnrDecibels(reference, offset, heard, from, compared), 60.0);
    EXPECT_GE(compared + 4096, heard.size() - from) << "the heard audio runs past the files' end";
}

// A station that stays on the air: --length cuts it at exactly that many
// sample frames and ends the run with status 0 and a complete WAV file,
// whether the mount is named, reached through a redirect or through a
// station playlist. The three listen side by side.
TEST_F(TolvoPlayStreamTest, LengthEndsALiveStationAtExactlyThatAudio)
{
    // 40 s of each, played again and again: the feeds never end by themselves.
    const fs::path wav = folder_ / "long.wav";
    const fs::path mp3 = folder_ / "long.mp3";
    const fs::path ogg = folder_ / "long.ogg";
    ASSERT_TRUE(RunShell(
        "sox -R -n -r 44100 -c 2 -b 16 " + Quoted(wav) + " synth 40 sine 300-900 synth pinknoise mix gain -8"));
    ASSERT_TRUE(RunShell("lame --quiet -b 128 " + Quoted(wav) + " " + Quoted(mp3)));
    ASSERT_TRUE(RunShell("oggenc -Q -q 2 -o " + Quoted(ogg) + " " + Quoted(wav)));
    ASSERT_TRUE(server_.FeedForever("/live.mp3", "MP3", { mp3 }, "Live MP3")) << server_.Log();
    ASSERT_TRUE(server_.FeedForever("/live.ogg", "Ogg", { ogg }, "Live Ogg")) << server_.Log();

    for (const std::string mount : { "/live.mp3", "/live.ogg" }) {
        SCOPED_TRACE(mount);
        const std::string url = server_.Url(mount);
        tolvo::test::LoopbackServer redirect([&url](tolvo::test::LoopbackServer::Connection& connection) {
            if (!connection.ReadRequest().empty())
                connection.Send("HTTP/1.0 302 Found\r\nLocation: " + url + "\r\nContent-Length: 0\r\n\r\n");
        });
        const fs::path playlist = folder_ / "live.pls";
        std::ofstream(playlist) << "[playlist]\nNumberOfEntries=1\nFile1=" << url << "\n";
        const std::vector<std::string> inputs = { url, redirect.Url("/moved"), playlist.string() };

        // The station never ends, so only --length ends a run; one that
        // does not end by itself is killed after 120 s (10 s of it are
        // heard as they are sent), and its status tells.
        std::string command;
        for (size_t i = 0; i < inputs.size(); ++i) {
            const fs::path cut = folder_ / ("cut" + std::to_string(i) + ".wav");
            command += "{ timeout -s KILL 120 '" + TolvoPlay + "' --length 10000 --output " + Quoted(cut) + " '"
                + inputs[i] + "' >/dev/null 2>&1; echo $? > " + Quoted(folder_ / ("status" + std::to_string(i)))
                + "; } & ";
        }
        ASSERT_TRUE(RunShell(command + "wait"));
        for (size_t i = 0; i < inputs.size(); ++i) {
            SCOPED_TRACE(inputs[i]);
            EXPECT_EQ(tolvo::test::ReadAll(folder_ / ("status" + std::to_string(i))), "0\n");
            // 10 s at 44.1 kHz, two channels of 16 bits.
            EXPECT_EQ(WavDataBytes(folder_ / ("cut" + std::to_string(i) + ".wav")), 441000 * 4);
        }
    }
}

// A station of the test's own that ends its stream after 12 s of audio: the
// 12 s come out once (a close is the end, not a reason to ask again).
TEST(TolvoPlayStationEnd, AStreamTheServerEndsPlaysOnce)
{
    if (!RunShell("command -v sox && command -v lame"))
        GTEST_SKIP() << "sox or lame is not installed (scripts/install-deps.sh --test)";
    tolvo::test::TempFolder folder("tolvo-play-station-end");
    const fs::path wav = folder / "twelve.wav";
    const fs::path mp3 = folder / "twelve.mp3";
    ASSERT_TRUE(RunShell("sox -n -r 44100 -c 2 -b 16 " + Quoted(wav)
        + " synth 12 sine 330 gain -6 && lame --quiet -b 128 " + Quoted(wav) + " " + Quoted(mp3)));
    const std::string body = tolvo::test::ReadAll(mp3);
    tolvo::test::LoopbackServer server([&](tolvo::test::LoopbackServer::Connection& connection) {
        if (!connection.ReadRequest().empty()
            && connection.Send("ICY 200 OK\r\nicy-name: Twelve Seconds FM\r\ncontent-type: audio/mpeg\r\n\r\n"))
            connection.Send(body);
    });
    const fs::path heard = folder / "heard.wav";
    const tolvo::test::CommandOutput run = tolvo::test::CaptureCommand(
        "timeout -s KILL 60 '" + TolvoPlay + "' --output " + Quoted(heard) + " '" + server.Url("/twelve") + "' 2>&1");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(server.Requests().size(), 1u);
    // The encoder's delay and padding add up to two frames of 1152.
    const int64_t frames = WavDataBytes(heard) / 4;
    EXPECT_GE(frames, 12 * 44100 - 1152) << run.out;
    EXPECT_LE(frames, 12 * 44100 + 3 * 1152) << run.out;
}

} // namespace
