/*
 * Checks the ID3 reader at three levels: the size field of an ID3v2 header, the parsers that work
 * on a tag held in memory, and the readers that take a device path. Most tests build tag bytes
 * with the id3_bytes.h helpers, parse them into a zeroed record and compare the fields as UTF-8.
 * Tests that need a file use the Id3File fixture, which must point the path root at its temporary
 * folder before a device path can resolve. Two records are filled separately: TrackInfo gets
 * title, artist, album and track number, while TagDetails gets year, genre and comment.
 */
#include "metadata/Id3.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "id3_bytes.h"
#include "platform/Paths.h"

namespace tolvo {
namespace {

using namespace id3test;

// The size covers the whole tag, not just the body the header declares. Each size byte carries
// seven bits, so 02 01 is 2 * 128 + 1 = 257, plus 10 for the header. Flag 0x10 in v2.4 announces a
// footer, which adds another 10. A result of 0 means no usable header: a size byte with its top
// bit set, or fewer than the 10 header bytes.
TEST(Id3v2Header, TagSizeIsSyncsafePlusHeaderAndFooter)
{
    const uint8_t v3[] = { 'I', 'D', '3', 3, 0, 0, 0x00, 0x00, 0x02, 0x01 };
    EXPECT_EQ(Id3v2TagSize(v3, sizeof v3), 10 + 257);
    const uint8_t v4footer[] = { 'I', 'D', '3', 4, 0, 0x10, 0x00, 0x01, 0x00, 0x00 };
    EXPECT_EQ(Id3v2TagSize(v4footer, sizeof v4footer), 10 + 16384 + 10);
    const uint8_t largest[] = { 'I', 'D', '3', 3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F };
    EXPECT_EQ(Id3v2TagSize(largest, sizeof largest), 10 + 0x0FFFFFFF);
    const uint8_t notSyncsafe[] = { 'I', 'D', '3', 3, 0, 0, 0x00, 0x00, 0x80, 0x00 };
    EXPECT_EQ(Id3v2TagSize(notSyncsafe, sizeof notSyncsafe), 0);
    EXPECT_EQ(Id3v2TagSize(v3, 9), 0);
}

// ReadSyncsafe32 only shifts and combines, so it cannot report a malformed field. The bytes 00 00
// 80 00 give 0x80 << 7 = 16384, the same number as the valid 00 01 00 00. A caller that needs to
// tell them apart has to ask IsSyncsafe32 as well.
TEST(Id3v2Header, SyncsafeIntegersAsStored)
{
    const uint8_t bytes[] = { 0x01, 0x02, 0x03, 0x04 };
    EXPECT_EQ(ReadSyncsafe32(bytes), (1u << 21) | (2u << 14) | (3u << 7) | 4u);
    EXPECT_TRUE(IsSyncsafe32(bytes));
    // A top bit set is not masked: the value reads larger, and is not syncsafe.
    const uint8_t high[] = { 0x00, 0x00, 0x80, 0x00 };
    EXPECT_EQ(ReadSyncsafe32(high), 0x80u << 7);
    EXPECT_FALSE(IsSyncsafe32(high));
}

// Takes a pointer so that a record's text field can be passed directly; the text ends at its first
// null unit.
std::string Utf8(const char16_t* text) { return ToUtf8(text); }

// One tag block and what ParseId3v2 should make of it. `parsed` is the return value and says only
// that a readable tag was recognised, so it can be true while every expected text is empty and the
// track is 0.
struct ParseCase {
    const char* name;
    Bytes block;
    bool parsed;
    std::u16string title;
    std::u16string artist;
    std::u16string album;
    uint32_t track;
};

TEST(ParseId3v2, VersionsAndFrameLayouts)
{
    // 300 bytes needs more than seven bits, so the two size encodings differ. In v2.4 it is stored
    // as 00 00 02 2C; read as a plain integer that would be 556, and the walk would step past the
    // title frame that follows.
    const Bytes picture(300, 0xAB);
    // Rows whose numbers matter: a v2.3 extended header declares 6 without counting its own four
    // size bytes, so 10 bytes are skipped, while the v2.4 one counts them and 6 are skipped. Flags
    // 0x41 need one group byte and four length bytes, more than the 3-byte body offers, so that
    // frame is dropped and the walk goes on. The shortest block accepted holds the tag header and
    // one frame header: 10 + 6 = 16 in v2.2, but 10 + 10 = 20 in v2.3, so 19 fails.
    const ParseCase cases[] = {
        { "v2.2 frames",
            Tag(2,
                Frame2("TT2", Latin("Two")) + Frame2("TP1", Utf16(u"\u017Dena")) + Frame2("TAL", Latin("Al"))
                    + Frame2("TRK", Latin("07/15"))),
            true, u"Two", u"\u017Dena", u"Al", 7 },
        { "v2.2 with tag-wide unsynchronisation",
            Ascii("ID3") + Bytes { 2, 0, 0x80 }
                + Syncsafe(static_cast<uint32_t>(Unsynchronise(Frame2("TT2", Utf16(u"\u00FF\u00FFz"))).size()))
                + Unsynchronise(Frame2("TT2", Utf16(u"\u00FF\u00FFz"))),
            true, u"\u00FF\u00FFz", u"", u"", 0 },
        { "v2.2 compressed tag is found but not read", Tag(2, Frame2("TT2", Latin("Hidden")), 0x40), true, u"", u"",
            u"", 0 },
        { "v2.3 frames", Tag(3, Frame3("TIT2", Utf16(u"Three")) + Frame3("TRCK", Latin("12"))), true, u"Three", u"",
            u"", 12 },
        { "v2.4 picture over 127 bytes first", Tag(4, Frame4("APIC", picture) + Frame4("TIT2", Latin("After"))), true,
            u"After", u"", u"", 0 },
        { "later frame wins", Tag(3, Frame3("TIT2", Latin("First")) + Frame3("TIT2", Latin("Second"))), true, u"Second",
            u"", u"", 0 },
        { "picture only", Tag(3, Frame3("APIC", picture)), true, u"", u"", u"", 0 },
        { "TRCK A1 gives 0", Tag(3, Frame3("TRCK", Latin("A1"))), true, u"", u"", u"", 0 },
        { "padding ends the walk", Tag(3, Frame3("TIT2", Latin("T")) + Bytes(20, 0) + Frame3("TALB", Latin("lost"))),
            true, u"T", u"", u"", 0 },
        { "v2.3 grouped frame", Tag(3, Frame3("TIT2", Bytes { 0x81 } + Latin("Grouped"), 0x20)), true, u"Grouped", u"",
            u"", 0 },
        { "v2.3 compressed and encrypted frames skipped",
            Tag(3,
                Frame3("TIT2", Bytes { 0, 0, 0, 9 } + Latin("zipped"), 0x80)
                    + Frame3("TPE1", Bytes { 1 } + Latin("secret"), 0x40) + Frame3("TALB", Latin("Plain"))),
            true, u"", u"", u"Plain", 0 },
        { "v2.4 compressed and encrypted frames skipped",
            Tag(4,
                Frame4("TIT2", Bytes { 0, 0, 0, 9 } + Latin("zipped"), 0x09)
                    + Frame4("TPE1", Bytes { 1 } + Latin("secret"), 0x04) + Frame4("TALB", Latin("Plain"))),
            true, u"", u"", u"Plain", 0 },
        { "v2.4 per-frame unsynchronisation with data length",
            Tag(4,
                Frame4("TIT2", Syncsafe(9) + Unsynchronise(Utf16(u"\u00FFy\u00FF")), 0x03)
                    + Frame4("TPE1", Unsynchronise(Utf16(u"\u00FF")), 0x02)),
            true, u"\u00FFy\u00FF", u"\u00FF", u"", 0 },
        { "v2.4 grouping and data length together",
            Tag(4, Frame4("TIT2", Bytes { 7 } + Syncsafe(4) + Latin("abc"), 0x41)), true, u"abc", u"", u"", 0 },
        { "v2.3 extended header skipped",
            Tag(3, BigEndian(6, 4) + Bytes { 0, 0 } + BigEndian(0, 4) + Frame3("TIT2", Latin("Ext")), 0x40), true,
            u"Ext", u"", u"", 0 },
        { "v2.4 extended header skipped", Tag(4, Syncsafe(6) + Bytes { 1, 0 } + Frame4("TIT2", Latin("Ext4")), 0x40),
            true, u"Ext4", u"", u"", 0 },
        { "flags beyond a frame's size make it unreadable",
            Tag(4, Frame4("TIT2", Bytes { 1, 2, 3 }, 0x41) + Frame4("TALB", Latin("next"))), true, u"", u"", u"next",
            0 },
        { "block shorter than 10", Ascii("ID3") + Bytes { 3, 0 }, false, u"", u"", u"", 0 },
        { "not ID3", Ascii("ID4") + Bytes(30, 0), false, u"", u"", u"", 0 },
        { "major version 5", Tag(5, Frame4("TIT2", Latin("Five"))), false, u"", u"", u"", 0 },
        { "v2.3 block of 19 bytes", TagDeclaring(3, 9, Bytes(9, 0)), false, u"", u"", u"", 0 },
        { "v2.2 block of 16 bytes walks", TagDeclaring(2, 6, Bytes(6, 0)), true, u"", u"", u"", 0 },
    };
    for (const ParseCase& test : cases) {
        SCOPED_TRACE(test.name);
        // Zeroed for each row, so a field the parser leaves alone compares equal to the empty text
        // or 0 in the table.
        TrackInfo info {};
        EXPECT_EQ(ParseId3v2(test.block.data(), test.block.size(), info), test.parsed);
        EXPECT_EQ(Utf8(info.title), ToUtf8(test.title));
        EXPECT_EQ(Utf8(info.artist), ToUtf8(test.artist));
        EXPECT_EQ(Utf8(info.album), ToUtf8(test.album));
        EXPECT_EQ(info.trackNumber, test.track);
        EXPECT_EQ(info.year, 0u);
    }
}

// A field holds TrackTextLength units including the terminating null, so at most TrackTextLength -
// 1 units of text survive. The title arrives as UTF-16 and the album as UTF-8 (encoding byte 3),
// which puts both conversions through the same limit.
TEST(ParseId3v2, TextIsCutToTheFieldAndLeavesOtherFieldsAlone)
{
    const std::u16string longTitle(400, u'w');
    const Bytes block
        = Tag(4, Frame4("TIT2", Utf16(longTitle)) + Frame4("TALB", Bytes { 3 } + Ascii(std::string(1000, 'a'))));
    TrackInfo info {};
    // Marker values in two fields for which the tag has no frames. They must still be there
    // afterwards, which shows that the parser does not clear the record it is given.
    info.comment[0] = u'c';
    info.year = 1999;
    ASSERT_TRUE(ParseId3v2(block.data(), block.size(), info));
    EXPECT_EQ(std::u16string(info.title), longTitle.substr(0, TrackTextLength - 1));
    EXPECT_EQ(std::u16string(info.album), std::u16string(TrackTextLength - 1, u'a'));
    EXPECT_EQ(info.comment[0], u'c');
    EXPECT_EQ(info.year, 1999u);
}

// In UTF-16 LE each U+00FF is FF 00, and stuffing makes it FF 00 00. Only the inserted zero may
// go, or the remaining byte pairs fall out of step. The body is 3 + 10000 bytes plus 5001 inserted
// zeros, 15004 in all, so undoing the stuffing has to respect the destination's size too.
TEST(ParseId3v2, UnsynchronisedTextLongerThanTheFieldIsCutNotOverrun)
{
    // A per-frame unsynchronised body far larger than the text a field holds.
    const Bytes body = Unsynchronise(Utf16(std::u16string(5000, u'\u00FF')));
    const Bytes block = Tag(4, Frame4("TIT2", body, 0x02));
    TrackInfo info {};
    ASSERT_TRUE(ParseId3v2(block.data(), block.size(), info));
    EXPECT_EQ(std::u16string(info.title), std::u16string(TrackTextLength - 1, u'\u00FF'));
}

// Id3v1 pads title and artist with spaces but album and year with zeros, so the comparisons show
// that both kinds of padding are trimmed.
TEST(ParseId3v1, FieldsYearAndTrack)
{
    struct Case {
        const char* name;
        Bytes tag;
        std::string title;
        std::string album;
        uint32_t year;
        uint32_t track;
    };
    // The year is read up to its first non-digit: "19x9" gives 19 and "n/a" gives 0. A track
    // number counts only when the byte before it is zero. The 30-character comment puts 'r' and
    // 's' in those last two places, so its track stays 0. Text is Windows-1252, where byte 0x80 is
    // the euro sign, E2 82 AC in UTF-8.
    const Case cases[] = {
        { "v1.1 with track", Id3v1("Rain", "Artist", "Album", "1998", 9), "Rain", "Album", 1998, 9 },
        { "v1.0 comment of 30 characters keeps track 0", Id3v1("Song", "A", "B", "2001", -1), "Song", "B", 2001, 0 },
        { "spaces-only title is empty", Id3v1("", "A", "B", "19x9", 1), "", "B", 19, 1 },
        { "year without digits", Id3v1("T", "A", "B", "n/a", 0), "T", "B", 0, 0 },
        { "code page text", Id3v1("Caf\xE9 \x80", "A", "B", "", 2), "Caf\xC3\xA9 \xE2\x82\xAC", "B", 0, 2 },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TrackInfo info {};
        ASSERT_TRUE(ParseId3v1(test.tag.data(), test.tag.size(), info));
        EXPECT_EQ(Utf8(info.title), test.title);
        EXPECT_EQ(Utf8(info.album), test.album);
        EXPECT_EQ(info.year, test.year);
        EXPECT_EQ(info.trackNumber, test.track);
    }
    // Shared by both rejected tags, so the final check on the title covers the two calls together:
    // a refused tag must not write one.
    TrackInfo info {};
    Bytes notTag = Id3v1("T", "A", "B", "2000", 1);
    notTag[0] = 'X';
    EXPECT_FALSE(ParseId3v1(notTag.data(), notTag.size(), info));
    // The right marker but only 103 bytes, where an ID3v1 tag takes 128.
    const Bytes shortTag = Ascii("TAG") + Bytes(100, ' ');
    EXPECT_FALSE(ParseId3v1(shortTag.data(), shortTag.size(), info));
    EXPECT_EQ(info.title[0], u'\0');
}

// Files in a temporary folder that device paths reach.
class Id3File : public ::testing::Test {
protected:
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array and
    // not a pointer to a literal. The path root is set last, once the folder exists.
    void SetUp() override
    {
        char pattern[] = "/tmp/tolvo-id3-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        SetPathRoot(folder_.string());
    }
    // The path root is not owned by the fixture and would outlast it, so it is reset before the
    // folder goes. The error_code overload keeps a failed removal from throwing out of the
    // teardown.
    void TearDown() override
    {
        SetPathRoot("");
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    // Writes the bytes under the temporary folder and returns the device path for the same file.
    // The stream is a temporary that closes at the end of its statement, so the data has been
    // handed over before a test opens the path.
    std::u16string Write(const std::string& name, const Bytes& bytes)
    {
        std::ofstream(folder_ / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return u"\\" + FromUtf8(name);
    }
    std::filesystem::path folder_;
};

// Filler that holds neither tag marker. Being longer than 128 bytes, it also fills the whole place
// at the end of a file where an ID3v1 tag would be looked for.
const Bytes Audio(400, 0x55);

// The two versions are not merged field by field. The ID3v2 tag has only a title, so an artist,
// the year 1990 or track 4 turning up here would mean that the tag at the end had been read as
// well.
TEST_F(Id3File, Id3v2WinsOverId3v1)
{
    const auto path = Write(
        "both.mp3", Tag(3, Frame3("TIT2", Latin("Two"))) + Audio + Id3v1("One", "V1 artist", "V1 album", "1990", 4));
    TrackInfo info {};
    ASSERT_TRUE(ReadId3Tags(path.c_str(), info));
    EXPECT_EQ(Utf8(info.title), "Two");
    EXPECT_EQ(info.artist[0], u'\0') << "ID3v1 is not consulted for fields ID3v2 lacks";
    EXPECT_EQ(info.year, 0u);
    EXPECT_EQ(info.trackNumber, 0u);
}

TEST_F(Id3File, Id3v1WhenThereIsNoId3v2)
{
    const auto path = Write("v1.mp3", Audio + Id3v1("One", "V1 artist", "V1 album", "1990", 4));
    TrackInfo info {};
    ASSERT_TRUE(ReadId3Tags(path.c_str(), info));
    EXPECT_EQ(Utf8(info.title), "One");
    EXPECT_EQ(Utf8(info.artist), "V1 artist");
    EXPECT_EQ(Utf8(info.album), "V1 album");
    EXPECT_EQ(info.year, 1990u);
    EXPECT_EQ(info.trackNumber, 4u);
}

// Each way of having no tag is reported by the return value alone: no marker in the file, no file,
// no path, and a file of three bytes that is too short for the ID3v1 tag its text suggests.
TEST_F(Id3File, NoTagMissingFileAndNullPath)
{
    TrackInfo info {};
    EXPECT_FALSE(ReadId3Tags(Write("plain.mp3", Audio).c_str(), info));
    EXPECT_FALSE(ReadId3Tags(u"\\absent.mp3", info));
    EXPECT_FALSE(ReadId3Tags(nullptr, info));
    EXPECT_FALSE(ReadId3Tags(Write("tiny.mp3", Ascii("TAG")).c_str(), info));
}

// The details beyond the track record: year, genre and comment frames of
// each version, genre numbers named, and the comment's language and
// description stepped over.
TEST(ParseId3v2Details, YearGenreAndComment)
{
    // Description and text each have their own byte-order mark, and two zero bytes end the
    // description. The description's bytes are FF FE 64 00 00 00, so a search at every byte would
    // stop at offset 3, inside the letter 'd'. Stepping by two finds the terminator at offset 4
    // and keeps the text aligned.
    const Bytes utf16Comment
        = Bytes { 1 } + Ascii("eng") + Bytes { 0xFF, 0xFE, 'd', 0, 0, 0 } + Bytes { 0xFF, 0xFE, 'H', 0, 'i', 0 };
    struct Case {
        const char* name;
        Bytes tag;
        uint32_t year;
        const char* genre;
        const char* comment;
    };
    // A genre number is replaced by its name whether bare or in parentheses, but a name written
    // after it wins, as in "(32)Baroque". A number without a name stays as written. A comment
    // whose description never ends yields no text, yet the tag still parses.
    const Case cases[] = {
        { "2.3 frames",
            Tag(3,
                Frame3("TYER", Latin("1999")) + Frame3("TCON", Latin("(17)"))
                    + Frame3("COMM", Bytes { 0 } + Ascii("eng") + Bytes { 0 } + Ascii("Nice one"))),
            1999, "Rock", "Nice one" },
        { "2.4 time stamp, a bare number", Tag(4, Frame4("TDRC", Latin("2021-03-04")) + Frame4("TCON", Latin("8"))),
            2021, "Jazz", "" },
        { "2.2 frames",
            Tag(2,
                Frame2("TYE", Latin("1987")) + Frame2("TCO", Latin("(32)Baroque"))
                    + Frame2("COM", Bytes { 0 } + Ascii("deu") + Ascii("desc") + Bytes { 0 } + Ascii("Text"))),
            1987, "Baroque", "Text" },
        { "a name", Tag(3, Frame3("TCON", Latin("Trip-Hop"))), 0, "Trip-Hop", "" },
        { "remix", Tag(3, Frame3("TCON", Latin("(RX)"))), 0, "Remix", "" },
        { "a number that names nothing", Tag(3, Frame3("TCON", Latin("(200)"))), 0, "(200)", "" },
        { "UTF-16 comment with a description", Tag(3, Frame3("COMM", utf16Comment)), 0, "", "Hi" },
        { "the first comment wins",
            Tag(3,
                Frame3("COMM", Bytes { 0 } + Ascii("eng") + Bytes { 0 } + Ascii("First"))
                    + Frame3("COMM", Bytes { 0 } + Ascii("eng") + Bytes { 0 } + Ascii("Second"))),
            0, "", "First" },
        { "a comment without its text", Tag(3, Frame3("COMM", Bytes { 0 } + Ascii("eng") + Ascii("no end"))), 0, "",
            "" },
    };
    for (const Case& c : cases) {
        TagDetails details;
        ASSERT_TRUE(ParseId3v2Details(c.tag.data(), c.tag.size(), details)) << c.name;
        EXPECT_EQ(details.year, c.year) << c.name;
        EXPECT_EQ(Utf8(details.genre), c.genre) << c.name;
        EXPECT_EQ(Utf8(details.comment), c.comment) << c.name;
    }
    // The track record's parse is not changed by these frames.
    const Bytes tag = cases[0].tag;
    TrackInfo info {};
    ASSERT_TRUE(ParseId3v2(tag.data(), tag.size(), info));
    EXPECT_EQ(info.year, 0u);
    EXPECT_EQ(info.genre[0], u'\0');
    EXPECT_EQ(info.comment[0], u'\0');
}

// Follows the same choice of tag as the track record: with an ID3v2 tag present, its 2001 is taken
// and nothing is filled in from the other. The two ID3v1 files differ in comment width, 28 bytes
// beside a track number and 30 without one.
TEST_F(Id3File, DetailsFromId3v2ElseId3v1)
{
    TagDetails details;
    const auto both
        = Write("details.mp3", Tag(3, Frame3("TYER", Latin("2001"))) + Audio + Id3v1("One", "A", "B", "1990", 4));
    ASSERT_TRUE(ReadId3Details(both.c_str(), details));
    EXPECT_EQ(details.year, 2001u);
    EXPECT_EQ(details.genre[0], u'\0') << "ID3v1 is not consulted beside an ID3v2 tag";
    EXPECT_EQ(details.comment[0], u'\0');

    TagDetails v11;
    const auto only = Write("v11.mp3", Audio + Id3v1("One", "A", "B", "1990", 4));
    ASSERT_TRUE(ReadId3Details(only.c_str(), v11));
    EXPECT_EQ(v11.year, 1990u);
    EXPECT_EQ(Utf8(v11.genre), "Rock") << "the ID3v1 genre byte 17";
    EXPECT_EQ(Utf8(v11.comment), "comment");

    TagDetails v10;
    const auto old = Write("v10.mp3", Audio + Id3v1("One", "A", "B", "1990", -1));
    ASSERT_TRUE(ReadId3Details(old.c_str(), v10));
    EXPECT_EQ(v10.year, 1990u);
    EXPECT_EQ(Utf8(v10.comment), "a comment of thirty characters");

    TagDetails none;
    EXPECT_FALSE(ReadId3Details(Write("bare.mp3", Audio).c_str(), none));
    EXPECT_EQ(Id3v1GenreName(0), std::u16string_view(u"Blues"));
    EXPECT_EQ(Id3v1GenreName(147), std::u16string_view(u"Synthpop"));
    // One past the last named genre the result is a null pointer, not an empty name, so callers
    // must test it before building a string from it.
    EXPECT_EQ(Id3v1GenreName(148), nullptr);
}

// The hostile-input rows of the ID3 reader are in the engine's hostile-input
// table, beside the Ogg readers'.

TEST_F(Id3File, DeclaredSizeBeyondTheCapReadsTheCappedTag)
{
    // A sparse 200 MiB file whose tag claims all of it: the reader takes the
    // first MaxId3v2TagBytes and finds the frame at its start.
    const auto path = Write("huge.mp3", TagDeclaring(4, 200u << 20, Frame4("TIT2", Latin("Huge"))));
    const int fd = ::open((folder_ / "huge.mp3").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // Lengthening the file fills it with zeros that need no disk space. At 210 MiB it is longer
    // than the 200 MiB the tag declares, so the cap is what limits the read, not the end of the
    // file. The zeros after the title frame act as padding.
    ASSERT_EQ(::ftruncate(fd, 210 << 20), 0);
    ::close(fd);
    TrackInfo info {};
    ASSERT_TRUE(ReadId3Tags(path.c_str(), info));
    EXPECT_EQ(Utf8(info.title), "Huge");
}

} // namespace
} // namespace tolvo
