// ReplayGain values from tags, and the factor they ask for.

#include "metadata/ReplayGain.h"

#include "id3_bytes.h"
#include "metadata/Id3.h"
#include "platform/File.h"
#include "platform/Paths.h"

#include "../support/TestFolders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tolvo {
namespace {

using namespace id3test;
namespace fs = std::filesystem;

// A gain may carry a sign, outer spaces and "dB" in either case; a peak takes no unit and must be
// above zero. The rejected rows include "nan", "inf" and "1e3", which the standard library's
// number parsing would accept, so handing the text straight to it would not be enough. "99" is
// well formed but out of range for a gain.
TEST(ReplayGain, Numbers)
{
    const struct {
        const char* text;
        bool isGain;
        bool valid;
        double value;
    } cases[] = {
        { "-6.48 dB", true, true, -6.48 },
        { "+1.50 dB", true, true, 1.5 },
        { "3", true, true, 3.0 },
        { " -0.2DB ", true, true, -0.2 },
        { "-12.5 db", true, true, -12.5 },
        { "0.988212", false, true, 0.988212 },
        { "1.2", false, true, 1.2 },
        { "0.5 dB", false, false, 0 }, // a peak has no unit
        { "0", false, false, 0 },
        { "-0.5", false, false, 0 },
        { "99", true, false, 0 },
        { "++3", true, false, 0 },
        { "-6,48 dB", true, false, 0 },
        { "nan", true, false, 0 },
        { "inf", false, false, 0 },
        { "1e3", true, false, 0 },
        { "", true, false, 0 },
        { "dB", true, false, 0 },
    };
    for (const auto& c : cases) {
        // An arbitrary marker, checked again after each rejected text: a failed parse must leave
        // the caller's value as it was.
        double value = 12345;
        ASSERT_EQ(ParseReplayGainNumber(c.text, c.isGain, value), c.valid) << c.text;
        EXPECT_DOUBLE_EQ(value, c.valid ? c.value : 12345) << c.text;
    }
}

// Body of a user text frame. The caller appends the description's terminator, one zero byte for
// encodings 0 and 3 or two for encoding 1; leaving it out is how the unterminated case is made.
Bytes Txxx(uint8_t encoding, const Bytes& description, const Bytes& value)
{
    return Bytes { encoding } + description + value;
}

// Unlike Utf16, this adds no encoding byte, because Txxx writes one for the whole frame while
// description and value each need a byte-order mark. The high byte is set to zero, so it suits
// ASCII text only.
Bytes Utf16Text(const std::string& text)
{
    Bytes bytes { 0xFF, 0xFE };
    for (char c : text)
        bytes = bytes + Bytes { static_cast<uint8_t>(c), 0 };
    return bytes;
}

// Descriptions match in either case, so the lower-case peak counts. The last frame has a valid
// number under an unrelated description and must not disturb the four values.
TEST(ReplayGain, Id3UserTextFrames)
{
    const Bytes latin = Tag(3,
        Frame3("TXXX", Txxx(0, Ascii("REPLAYGAIN_TRACK_GAIN") + Bytes { 0 }, Ascii("-7.03 dB")))
            + Frame3("TXXX", Txxx(0, Ascii("replaygain_track_peak") + Bytes { 0 }, Ascii("0.977")))
            + Frame3("TXXX", Txxx(0, Ascii("REPLAYGAIN_ALBUM_GAIN") + Bytes { 0 }, Ascii("-6.5 dB")))
            + Frame3("TXXX", Txxx(0, Ascii("REPLAYGAIN_ALBUM_PEAK") + Bytes { 0 }, Ascii("1.02")))
            + Frame3("TXXX", Txxx(0, Ascii("MusicBrainz Album Id") + Bytes { 0 }, Ascii("1.5"))));
    ReplayGainValues values;
    ASSERT_TRUE(ReadId3v2ReplayGain(latin.data(), latin.size(), values));
    EXPECT_DOUBLE_EQ(*values.trackGainDb, -7.03);
    EXPECT_DOUBLE_EQ(*values.trackPeak, 0.977);
    EXPECT_DOUBLE_EQ(*values.albumGainDb, -6.5);
    EXPECT_DOUBLE_EQ(*values.albumPeak, 1.02);

    // Each row differs in how the one track gain is stored. A description without a terminator
    // leaves no place where a value could begin, and the name alone in a title frame is ordinary
    // text.
    const struct {
        const char* name;
        Bytes tag;
        std::optional<double> trackGain;
    } cases[] = {
        { "UTF-16",
            Tag(3, Frame3("TXXX", Txxx(1, Utf16Text("REPLAYGAIN_TRACK_GAIN") + Bytes { 0, 0 }, Utf16Text("+2.25 dB")))),
            2.25 },
        { "UTF-8 in 2.4", Tag(4, Frame4("TXXX", Txxx(3, Ascii("REPLAYGAIN_TRACK_GAIN") + Bytes { 0 }, Ascii("-1 dB")))),
            -1.0 },
        { "2.2 TXX", Tag(2, Frame2("TXX", Txxx(0, Ascii("REPLAYGAIN_TRACK_GAIN") + Bytes { 0 }, Ascii("-3.5")))),
            -3.5 },
        { "2.4 unsynchronised",
            Tag(4,
                Frame4("TXXX", Unsynchronise(Txxx(0, Ascii("REPLAYGAIN_TRACK_GAIN") + Bytes { 0 }, Ascii("-4 dB"))),
                    0x02)),
            -4.0 },
        { "value not a number",
            Tag(3, Frame3("TXXX", Txxx(0, Ascii("REPLAYGAIN_TRACK_GAIN") + Bytes { 0 }, Ascii("loud")))),
            std::nullopt },
        { "description unterminated", Tag(3, Frame3("TXXX", Txxx(0, Ascii("REPLAYGAIN_TRACK_GAIN"), {}))),
            std::nullopt },
        { "name in a text frame", Tag(3, Frame3("TIT2", Latin("REPLAYGAIN_TRACK_GAIN"))), std::nullopt },
    };
    for (const auto& c : cases) {
        ReplayGainValues read;
        // The return value tells whether a value was found, not whether the tag was readable: the
        // last three tags are well-formed blocks and still give false.
        EXPECT_EQ(ReadId3v2ReplayGain(c.tag.data(), c.tag.size(), read), c.trackGain.has_value()) << c.name;
        EXPECT_EQ(read.trackGainDb, c.trackGain) << c.name;
    }
}

// Names match in either case here too. An entry without '=' and one whose value is not a number
// leave their fields unset, and neither stops the usable entries from being read.
TEST(ReplayGain, VorbisComments)
{
    std::vector<std::string> texts = { "TITLE=x", "replaygain_track_gain=-8.10 dB", "REPLAYGAIN_TRACK_PEAK=0.5",
        "REPLAYGAIN_ALBUM_GAIN", "REPLAYGAIN_ALBUM_PEAK=broken" };
    // These arrays only point into `texts`, which must not grow or be changed while the list is in
    // use: short strings may keep their characters inside the object, so moving them would leave
    // the pointers dangling.
    std::vector<char*> comments;
    std::vector<int> lengths;
    for (std::string& text : texts) {
        comments.push_back(text.data());
        lengths.push_back(static_cast<int>(text.size()));
    }
    // Filled by hand with memory the vectors own, so it must not go to vorbis_comment_clear, which
    // would free it.
    vorbis_comment list {};
    list.user_comments = comments.data();
    list.comment_lengths = lengths.data();
    list.comments = static_cast<int>(comments.size());
    ReplayGainValues values;
    ASSERT_TRUE(ReadVorbisReplayGain(list, values));
    EXPECT_DOUBLE_EQ(*values.trackGainDb, -8.1);
    EXPECT_DOUBLE_EQ(*values.trackPeak, 0.5);
    EXPECT_FALSE(values.albumGainDb);
    EXPECT_FALSE(values.albumPeak);
}

// The factor is 10^(gain / 20), held to at most 1 / peak. A gain of 6 dB asks for about 1.995: a
// peak of 0.4 allows 2.5, so it stands, but 0.8 allows only 1.25. The limit also lowers a cut: -1
// dB asks for 0.891, and a peak of 1.5 brings it down to 0.667. If the chosen mode has no gain,
// the other pair is used. A peak without any gain gives 1.0, so a quiet track is not raised to 1 /
// 0.5.
TEST(ReplayGain, FactorIsPeakLimited)
{
    const auto values
        = [](std::optional<double> tg, std::optional<double> tp, std::optional<double> ag, std::optional<double> ap) {
              // Filled by position, and all four members take the same type, so reordering them in
              // ReplayGainValues would compile and silently swap gains with peaks.
              return ReplayGainValues { tg, tp, ag, ap };
          };
    const struct {
        const char* name;
        ReplayGainValues values;
        ReplayGainMode mode;
        double factor;
    } cases[] = {
        { "off", values(-6, 0.5, -3, 0.5), ReplayGainMode::Off, 1.0 },
        { "track", values(-6, 0.5, -3, 0.5), ReplayGainMode::Track, std::pow(10.0, -6.0 / 20) },
        { "album", values(-6, 0.5, -3, 0.5), ReplayGainMode::Album, std::pow(10.0, -3.0 / 20) },
        { "album falls back to track", values(-6, 0.5, {}, {}), ReplayGainMode::Album, std::pow(10.0, -6.0 / 20) },
        { "track falls back to album", values({}, {}, -3, 0.5), ReplayGainMode::Track, std::pow(10.0, -3.0 / 20) },
        { "boost within the peak", values(6, 0.4, {}, {}), ReplayGainMode::Track, std::pow(10.0, 6.0 / 20) },
        { "boost limited by the peak", values(6, 0.8, {}, {}), ReplayGainMode::Track, 1.0 / 0.8 },
        { "cut below a peak above 1", values(-1, 1.5, {}, {}), ReplayGainMode::Track, 1.0 / 1.5 },
        { "no peak: as the gain says", values(6, {}, {}, {}), ReplayGainMode::Track, std::pow(10.0, 6.0 / 20) },
        { "nothing", values({}, 0.5, {}, 0.5), ReplayGainMode::Album, 1.0 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR(ReplayGainFactor(c.values, c.mode), c.factor, 1e-12) << c.name;
}

// mutagen writes the frames (UTF-16 in 2.3, UTF-8 in 2.4) and reads back
// the values it stored; ours must equal them.
TEST(ReplayGain, Id3ValuesEqualWhatMutagenReads)
{
    test::TempFolder folder("replay_gain_test");
    for (const int version : { 3, 4 }) {
        SCOPED_TRACE(version);
        const fs::path file = folder / ("tagged" + std::to_string(version) + ".mp3");
        // Works on a copy because the script saves its tag into the file it is given. The test
        // therefore needs the demo file in the source tree, as well as python3 with mutagen
        // installed.
        fs::copy_file(fs::path(TOLVO_SOURCE_DIR) / "demo/02 Harbour.mp3", file, fs::copy_options::overwrite_existing);
        // The script prints one number per line in the order of `expected`: track gain, track
        // peak, album gain, album peak. Splitting at the space drops "dB" before the conversion.
        // mutagen's lookup keys keep the case of the description, so the lower-case album gain has
        // to be spelled the same way when it is read back.
        const std::string script
            = "import sys\n"
              "from mutagen.id3 import ID3, TXXX\n"
              "t = ID3()\n"
              "for k, v in [('REPLAYGAIN_TRACK_GAIN', '-7.21 dB'), ('REPLAYGAIN_TRACK_PEAK', '0.912345'),\n"
              "             ('replaygain_album_gain', '+1.05 dB'), ('REPLAYGAIN_ALBUM_PEAK', '1.003')]:\n"
              "    t.add(TXXX(encoding=1 if sys.argv[2] == '3' else 3, desc=k, text=[v]))\n"
              "t.save(sys.argv[1], v2_version=int(sys.argv[2]))\n"
              "r = ID3(sys.argv[1])\n"
              "for k in ['REPLAYGAIN_TRACK_GAIN', 'REPLAYGAIN_TRACK_PEAK', 'replaygain_album_gain', "
              "'REPLAYGAIN_ALBUM_PEAK']:\n"
              "    print(float(str(r['TXXX:' + k]).split()[0]))\n";
        const fs::path py = folder / "write.py";
        std::ofstream(py) << script;
        const test::CommandOutput out = test::CaptureCommand(
            "/usr/bin/python3 '" + py.string() + "' '" + file.string() + "' " + std::to_string(version));
        ASSERT_EQ(out.status, 0) << out.out;
        std::istringstream lines(out.out);
        double expected[4] {};
        // Python prints the shortest decimal that reads back as the same double, so passing the
        // values through text loses nothing and they can be compared as exact doubles.
        for (double& value : expected)
            ASSERT_TRUE(lines >> value) << out.out;

        File opened;
        // The file lies outside any device path root, so it is opened by its host path.
        ASSERT_TRUE(opened.OpenHost(file.string()));
        std::vector<uint8_t> tag;
        // Fetches the tag from the file as one block, the same form the in-memory tests pass to
        // ReadId3v2ReplayGain.
        ASSERT_TRUE(ReadId3v2Block(opened, tag));
        ReplayGainValues values;
        ASSERT_TRUE(ReadId3v2ReplayGain(tag.data(), tag.size(), values));
        EXPECT_DOUBLE_EQ(*values.trackGainDb, expected[0]);
        EXPECT_DOUBLE_EQ(*values.trackPeak, expected[1]);
        EXPECT_DOUBLE_EQ(*values.albumGainDb, expected[2]);
        EXPECT_DOUBLE_EQ(*values.albumPeak, expected[3]);
    }
}

} // namespace
} // namespace tolvo
