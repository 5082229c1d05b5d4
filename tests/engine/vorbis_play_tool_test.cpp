// tolvo-play on Ogg Vorbis files: the PCM of --output against oggdec's, the
// start of --seek, and the lines of --info; and --info on MP3 files whose tags
// other programs wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "vorbis/vorbis_fixture.h"

namespace tolvo {
namespace {

// Runs the built command-line player as a child process and judges it from outside, by exit
// status, printed text and the WAV it writes. A fixture encodes one tagged stereo sweep and
// decodes it with oggdec once for the suite; the tests read those shared files and write their own
// results beside them. Audio is compared with the reference by signal-to-noise ratio, while
// printed information is parsed into a map and compared key by key. Damaged inputs are made by
// changing or joining bytes of valid files.
constexpr double MinimumSnrDb = 50.0; // see the decoder's test

// Quoted here, so callers append their arguments to it directly and quote only the file names they
// add.
std::string Play() { return vorbistest::Quote(std::string(TOLVO_BIN_DIR) + "/tolvo-play"); }

// The lines of --info as key -> value.
std::map<std::string, std::string> Info(const std::string& ogg, int* status)
{
    // If the pipe can't be opened, the map is empty and `status` keeps the caller's value, which
    // is why callers preset it to -1.
    std::map<std::string, std::string> values;
    std::FILE* pipe = popen((Play() + " --info " + vorbistest::Quote(ogg) + " 2>/dev/null").c_str(), "r");
    if (!pipe)
        return values;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        // Splits at the first ": ", so a value may itself contain one: "title: a: b" gives title
        // -> "a: b". A bare "key:" is stored with an empty value, which keeps a key printed
        // without a value apart from one not printed.
        size_t colon = text.find(": ");
        if (colon == std::string::npos && !text.empty() && text.back() == ':')
            values[text.substr(0, text.size() - 1)] = "";
        else if (colon != std::string::npos)
            values[text.substr(0, colon)] = text.substr(colon + 2);
    }
    int result = pclose(pipe);
    if (status)
        *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
    return values;
}

// The folder is static because gtest builds a new fixture object for each test, while the encoded
// files are made once. Tests share it, so they must leave the sweep files unchanged and pick
// output names that don't collide.
class VorbisPlayToolTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder_ = new vorbistest::TempFolder();
        const std::string wav = folder_->File("sweep.wav");
        vorbistest::MakeSweep(wav, 3.0, 44100, 2);
        // InfoShowsFormatAndComments expects exactly these tags, so change both together. The
        // title is outside ASCII to check that UTF-8 survives from the comment to the printed
        // line.
        vorbistest::EncodeOgg(wav, folder_->File("sweep.ogg"), 3,
            "-t " + vorbistest::Quote("Žluťoučký kůň") + " -a Artist -l Album -N 5 -G Rock -c COMMENT=Fine");
        vorbistest::DecodeWithOggdec(folder_->File("sweep.ogg"), folder_->File("sweep-ref.wav"));
    }
    static void TearDownTestSuite()
    {
        delete folder_;
        folder_ = nullptr;
    }
    // A fatal failure in SetUp makes gtest skip the test body, so no test works with paths built
    // from an empty folder name.
    void SetUp() override { ASSERT_TRUE(folder_->Valid()); }

    static vorbistest::TempFolder* folder_;
};

vorbistest::TempFolder* VorbisPlayToolTest::folder_ = nullptr;

TEST_F(VorbisPlayToolTest, OutputIsTheDecodedFile)
{
    const std::string out = folder_->File("out.wav");
    ASSERT_TRUE(vorbistest::Run(
        Play() + " --output " + vorbistest::Quote(out) + " " + vorbistest::Quote(folder_->File("sweep.ogg"))));
    vorbistest::Pcm played = vorbistest::ReadWav(out);
    vorbistest::Pcm reference = vorbistest::ReadWav(folder_->File("sweep-ref.wav"));
    EXPECT_EQ(played.channels, 2);
    EXPECT_EQ(played.rate, 44100);
    // The length must be exact, 132300 frames: samples of the last block beyond the stream's end
    // have to be trimmed.
    EXPECT_EQ(played.Frames(), 3u * 44100);
    EXPECT_EQ(played.samples.size(), reference.samples.size());
    // Compared from the first sample without a lag search, so a shifted start fails too. SnrDb
    // looks only at samples both signals have, so the size check above is what catches a short
    // output.
    double snr = vorbistest::SnrDb(reference.samples, played.samples);
    RecordProperty("snr_db", std::to_string(snr));
    EXPECT_GE(snr, MinimumSnrDb);
}

TEST_F(VorbisPlayToolTest, SeekStartsWithinTenMilliseconds)
{
    vorbistest::Pcm reference = vorbistest::ReadWav(folder_->File("sweep-ref.wav"));
    // 1234 ms falls between frames: 1234 * 44100 / 1000 is 54419.4, and the target below is cut to
    // 54419.
    for (int ms : { 700, 1234, 2500 }) {
        const std::string out = folder_->File("seek.wav");
        ASSERT_TRUE(vorbistest::Run(Play() + " --seek " + std::to_string(ms) + " --output " + vorbistest::Quote(out)
            + " " + vorbistest::Quote(folder_->File("sweep.ogg"))));
        vorbistest::Pcm played = vorbistest::ReadWav(out);
        // SnrDb over no samples finds no noise and returns 200 dB, so an empty output would pass
        // the ratio check below.
        ASSERT_GT(played.Frames(), 0u);
        // Where the output starts: the lag of the best match of its first
        // 4096 frames against the reference around the asked position,
        // searched over ±50 ms. The sweep matches itself at one lag only.
        const size_t target = static_cast<size_t>(ms) * 44100 / 1000;
        // Frames are doubled to index samples, as the two channels are interleaved.
        std::vector<int16_t> expected(
            reference.samples.begin() + static_cast<long>(target * 2), reference.samples.end());
        const int searchFrames = 2205;
        std::vector<int16_t> around(
            reference.samples.begin() + static_cast<long>((target - searchFrames) * 2), reference.samples.end());
        int lag = 0;
        vorbistest::AlignedSnrDb(around, played.samples, 2, searchFrames, 4096, &lag);
        lag -= searchFrames;
        RecordProperty("start_lag_frames_" + std::to_string(ms), std::to_string(lag));
        // 441 frames are 10 ms at 44.1 kHz.
        EXPECT_LE(std::abs(lag), 441) << "output starts " << lag << " frames from " << ms << " ms";
        // This compares at the asked frame with no lag allowed, so it is stricter than the 10 ms
        // limit above.
        EXPECT_GE(vorbistest::SnrDb(expected, played.samples), MinimumSnrDb) << ms;
    }
}

TEST_F(VorbisPlayToolTest, InfoShowsFormatAndComments)
{
    int status = -1;
    auto info = Info(folder_->File("sweep.ogg"), &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(info["kind"], "vorbis");
    EXPECT_EQ(info["channels"], "2");
    EXPECT_EQ(info["samplerate"], "44100");
    EXPECT_EQ(info["duration_ms"], "3000");
    EXPECT_NE(info["bitrate"], "0");
    EXPECT_EQ(info["title"], "Žluťoučký kůň");
    EXPECT_EQ(info["artist"], "Artist");
    EXPECT_EQ(info["album"], "Album");
    EXPECT_EQ(info["track"], "5");
    EXPECT_EQ(info["genre"], "Rock");
    EXPECT_EQ(info["comment"], "Fine");
    // Checked with count, because info["year"] would insert the missing key and hide that it
    // wasn't printed. The file has no year, yet the key must appear.
    EXPECT_EQ(info.count("year"), 1u);

    const std::string text = folder_->File("text.ogg");
    // No Ogg page anywhere in it, so the tool must exit with 1.
    vorbistest::WriteBytes(text, std::vector<uint8_t>(2000, 'x'));
    Info(text, &status);
    EXPECT_EQ(status, 1);
}

// The ID3 fixtures (tests/metadata/id3_fixtures) with NAME.expected, the
// values mutagen reads from NAME.mp3.
TEST(Mp3PlayToolInfo, ShowsTheTagsOtherProgramsWrote)
{
    const std::filesystem::path fixtures = std::filesystem::path(TOLVO_SOURCE_DIR) / "tests/metadata/id3_fixtures";
    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(fixtures)) {
        if (entry.path().extension() != ".mp3")
            continue;
        SCOPED_TRACE(entry.path().filename().string());
        std::map<std::string, std::string> expected;
        std::ifstream in(std::filesystem::path(entry.path()).replace_extension(".expected"));
        std::string line;
        while (std::getline(in, line)) {
            const size_t colon = line.find(':');
            // The test on the size guards substr, which throws when it starts past the end:
            // "year:" has size 5 and colon + 2 is 6, so the value is empty.
            if (colon != std::string::npos)
                expected[line.substr(0, colon)] = colon + 2 <= line.size() ? line.substr(colon + 2) : "";
        }
        int status = -1;
        auto info = Info(entry.path().string(), &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(info["kind"], "mp3");
        for (const char* key : { "title", "artist", "album" })
            EXPECT_EQ(info[key], expected[key]) << key;
        // --info prints a number of 0 as an empty value.
        for (const char* key : { "year", "track" })
            EXPECT_EQ(info[key], expected[key] == "0" ? "" : expected[key]) << key;
        // Expected empty whatever the .expected file says; a key that isn't printed passes as
        // well, since [] yields an empty string.
        EXPECT_EQ(info["genre"], "");
        EXPECT_EQ(info["comment"], "");
        ++checked;
    }
    // Without a minimum, a folder with no MP3 files would pass with nothing compared.
    EXPECT_GE(checked, 12);
}

// Ogg's page checksum: CRC-32 with polynomial 0x04C11DB7, no reflection,
// over the page with its checksum field zeroed.
uint32_t OggCrc(const uint8_t* data, size_t length)
{
    // Starts at 0 and has no final inversion. Each byte enters at the top because bits leave from
    // there: a single byte 0x01 reaches the top bit after seven shifts, and the eighth leaves
    // 0x04C11DB7.
    uint32_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        crc ^= uint32_t(data[i]) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// A file whose last page claims the largest granule position prints a whole
// duration (milliseconds for INT64_MAX frames at 44.1 kHz), not a wrapped
// product.
TEST_F(VorbisPlayToolTest, InfoOnAHugeClaimedLengthDoesNotOverflow)
{
    std::vector<uint8_t> bytes = vorbistest::ReadBytes(folder_->File("sweep.ogg"));
    size_t last = std::string::npos;
    // The last match wins. A page header has at least 27 bytes, so stopping there keeps the fields
    // written below inside the buffer.
    for (size_t at = 0; at + 27 <= bytes.size(); ++at)
        if (std::memcmp(&bytes[at], "OggS", 4) == 0)
            last = at;
    ASSERT_NE(last, std::string::npos);
    // The field is eight bytes from offset 6, lowest byte first, so the 0x7F goes last and keeps
    // the signed value positive.
    for (int i = 0; i < 8; ++i)
        bytes[last + 6 + i] = i == 7 ? 0x7F : 0xFF; // granule position INT64_MAX
    // The checksum covers its own field as zeros, so clear it before computing. Without a matching
    // checksum a reader would reject the page and the claimed length would go untested.
    std::fill_n(bytes.begin() + long(last) + 22, 4, 0);
    const uint32_t crc = OggCrc(&bytes[last], bytes.size() - last);
    // Stored lowest byte first: 0x04C11DB7 would be written as B7 1D C1 04.
    for (int i = 0; i < 4; ++i)
        bytes[last + 22 + i] = uint8_t(crc >> (8 * i));
    const std::string huge = folder_->File("huge.ogg");
    ASSERT_TRUE(vorbistest::WriteBytes(huge, bytes));

    int status = -1;
    auto info = Info(huge, &status);
    ASSERT_EQ(status, 0);
    const std::string duration = info["duration_ms"];
    ASSERT_FALSE(duration.empty());
    // Digits only, which also rules out the minus sign a wrapped product could print.
    EXPECT_EQ(duration.find_first_not_of("0123456789"), std::string::npos) << duration;
    // INT64_MAX frames, less the first page's offset, last 2.09e17 ms.
    EXPECT_EQ(duration.size(), 18u) << duration;
    EXPECT_EQ(duration.rfind("209", 0), 0u) << duration;
}

// Two files joined whose links share one serial number: playback ends where
// the second begins, with an error that names the file, not the device.
TEST_F(VorbisPlayToolTest, LinksSharingASerialNumberNameTheFile)
{
    const std::string wav = folder_->File("short.wav");
    ASSERT_TRUE(vorbistest::MakeTone(wav, 1.0, 44100, 2));
    ASSERT_TRUE(vorbistest::EncodeOgg(wav, folder_->File("one.ogg"), 9));
    // The same bytes twice give two complete links that both carry serial number 9.
    std::vector<uint8_t> joined = vorbistest::ReadBytes(folder_->File("one.ogg"));
    const std::vector<uint8_t> again = joined;
    joined.insert(joined.end(), again.begin(), again.end());
    const std::string same = folder_->File("same_serial.ogg");
    ASSERT_TRUE(vorbistest::WriteBytes(same, joined));
    const std::string err = folder_->File("same_serial.txt");
    const std::string out = folder_->File("same_serial.wav");
    // Calls system directly because Run discards error output and reduces the exit status to true
    // or false; this test needs the message and the exact code.
    const int result = std::system((
        Play() + " --output " + vorbistest::Quote(out) + " " + vorbistest::Quote(same) + " 2>" + vorbistest::Quote(err))
                                       .c_str());
    ASSERT_TRUE(WIFEXITED(result));
    EXPECT_EQ(WEXITSTATUS(result), 1);
    const std::vector<uint8_t> text = vorbistest::ReadBytes(err);
    const std::string message(text.begin(), text.end());
    EXPECT_NE(message.find("same_serial.ogg: the file is damaged"), std::string::npos) << message;
    EXPECT_EQ(message.find("sound device"), std::string::npos) << message;
}

} // namespace
} // namespace tolvo
