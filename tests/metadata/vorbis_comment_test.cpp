// The Vorbis comment list reader and the track record it fills.
#include "metadata/VorbisComment.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace tolvo {
namespace {

// A comment list as Tremor hands it over, built from byte strings. Entries
// carry their lengths; they are stored without a terminating zero so that a
// reader that relied on one would read past them (and ASan would say so).
class CommentList {
public:
    // Copies each entry into an allocation of its own and points list_ at the arrays built here,
    // so the list is valid only while this object lives.
    explicit CommentList(std::vector<std::string> entries)
        : entries_(std::move(entries))
    {
        for (const auto& entry : entries_) {
            // No zero is added. When storage_ grows, its inner vectors are moved and keep their
            // buffers, so the pointers taken earlier stay valid.
            storage_.emplace_back(entry.begin(), entry.end());
            // An empty entry is handed over as a null pointer with length 0.
            pointers_.push_back(storage_.back().empty() ? nullptr : storage_.back().data());
            lengths_.push_back(static_cast<int>(entry.size()));
        }
        // Set only after the loop, because push_back may move both arrays to new memory while they
        // grow.
        list_.user_comments = pointers_.data();
        list_.comment_lengths = lengths_.data();
        list_.comments = static_cast<int>(entries_.size());
    }
    const vorbis_comment& List() const { return list_; }
    // Lets a test damage the counts and lengths after the list is built.
    vorbis_comment& List() { return list_; }

private:
    std::vector<std::string> entries_;
    std::vector<std::vector<char>> storage_;
    std::vector<char*> pointers_;
    std::vector<int> lengths_;
    vorbis_comment list_ {};
};

std::u16string Field(const VorbisCommentFields& fields, VorbisField field) { return fields.Get(field); }

struct ListCase {
    // Also becomes the suffix of the test's name, so it must be unique and hold only letters,
    // digits or underscores.
    const char* name;
    std::vector<std::string> comments;
    VorbisField field;
    std::u16string expected;
};

// Test listings show the case by its name, not as raw bytes.
void PrintTo(const ListCase& c, std::ostream* out) { *out << c.name; }

class VorbisCommentListTest : public testing::TestWithParam<ListCase> {};

TEST_P(VorbisCommentListTest, GivesTheFieldValue)
{
    const ListCase& c = GetParam();
    CommentList list(c.comments);
    VorbisCommentFields fields;
    ReadVorbisCommentList(list.List(), fields);
    EXPECT_EQ(Field(fields, c.field), c.expected);
}

// Well over the 63 characters a value keeps. With its key the entry is 108 bytes long, but only
// the value counts toward the 63.
const std::string Hundred(100, 'x');

// An entry without an equals sign neither sets nor clears a field, so Kept survives TITLESong,
// while TITLE= does store an empty value over Old. In the last case the entry is 11 bytes: six for
// TITLE=, then Ab, the zero and cd; the zero ends the value although the recorded length goes on.
INSTANTIATE_TEST_SUITE_P(Cases, VorbisCommentListTest,
    testing::Values(ListCase { "UpperCaseKey", { "TITLE=Song" }, VorbisField::Title, u"Song" },
        ListCase { "LowerCaseKey", { "title=Song" }, VorbisField::Title, u"Song" },
        ListCase { "MixedCaseKey", { "AlBuM=Record" }, VorbisField::Album, u"Record" },
        ListCase { "EveryKey", { "DATE=2001", "TRACKNUMBER=3", "ARTIST=A", "GENRE=G", "COMMENT=C" }, VorbisField::Genre,
            u"G" },
        ListCase { "LaterValueWins", { "ARTIST=First", "ARTIST=Second" }, VorbisField::Artist, u"Second" },
        ListCase { "ValueCutAt63", { "COMMENT=" + Hundred }, VorbisField::Comment, std::u16string(63, u'x') },
        ListCase { "EqualsInValueKept", { "TITLE=a=b" }, VorbisField::Title, u"a=b" },
        ListCase { "EmptyValue", { "TITLE=Old", "TITLE=" }, VorbisField::Title, u"" },
        ListCase { "NoEqualsSkipped", { "TITLE", "TITLE=Kept", "TITLESong" }, VorbisField::Title, u"Kept" },
        ListCase { "KeyWithSpaceIsOther", { "TITLE =Wrong" }, VorbisField::Title, u"" },
        ListCase { "PrefixKeyIsOther", { "TITLES=Wrong", "TIT=Wrong" }, VorbisField::Title, u"" },
        // Only a to z change case: a Latin-1 or UTF-8 letter in a key is not folded.
        ListCase { "NonAsciiKeyNotFolded", { "titl\xC3\xA9=Wrong" }, VorbisField::Title, u"" },
        ListCase { "CzechUtf8", { "TITLE=P\xC5\x99\xC3\xADli\xC5\xA1 \xC5\xBelu\xC5\xA5ou\xC4\x8Dk\xC3\xBD" },
            VorbisField::Title, u"Příliš žluťoučký" },
        ListCase { "JapaneseUtf8", { "ARTIST=\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E" }, VorbisField::Artist, u"日本語" },
        ListCase { "StrayContinuationIsReplaced",
            { "TITLE=A\x80"
              "B" },
            VorbisField::Title, u"A\uFFFDB" },
        ListCase { "TruncatedSequenceAtEndIsReplaced", { "TITLE=A\xE2\x82" }, VorbisField::Title, u"A\uFFFD" },
        ListCase { "ZeroByteEndsValue", { std::string("TITLE=Ab\0cd", 11) }, VorbisField::Title, u"Ab" }),
    [](const testing::TestParamInfo<ListCase>& tested) { return std::string(tested.param.name); });

TEST(VorbisCommentList, ReadsOnlyWithinTheRecordedLength)
{
    // The entry's bytes go on beyond its recorded length: "TITLE=Abc" of
    // "TITLE=AbcXYZ".
    std::vector<char> bytes { 'T', 'I', 'T', 'L', 'E', '=', 'A', 'b', 'c', 'X', 'Y', 'Z' };
    char* pointers[] = { bytes.data() };
    // Six bytes for TITLE= and three for Abc. The list is built by hand, since CommentList records
    // the full size of each entry.
    int lengths[] = { 9 };
    vorbis_comment list {};
    list.user_comments = pointers;
    list.comment_lengths = lengths;
    list.comments = 1;
    VorbisCommentFields fields;
    ReadVorbisCommentList(list, fields);
    EXPECT_EQ(Field(fields, VorbisField::Title), u"Abc");
}

TEST(VorbisCommentList, EveryReadingStartsFromEmptyFields)
{
    VorbisCommentFields fields;
    CommentList first({ "TITLE=One", "ARTIST=Two" });
    ReadVorbisCommentList(first.List(), fields);
    CommentList second({ "ALBUM=Three" });
    // Reads into the same fields object: without a reset, One and Two from the first list would
    // still be there.
    ReadVorbisCommentList(second.List(), fields);
    EXPECT_EQ(Field(fields, VorbisField::Title), u"");
    EXPECT_EQ(Field(fields, VorbisField::Artist), u"");
    EXPECT_EQ(Field(fields, VorbisField::Album), u"Three");
}

TEST(VorbisCommentList, MalformedListsAreSkippedSafely)
{
    VorbisCommentFields fields;
    // Value-initialised, so both array pointers are null while the count claims five entries.
    vorbis_comment empty {};
    empty.comments = 5; // a count without arrays
    ReadVorbisCommentList(empty, fields);
    EXPECT_EQ(Field(fields, VorbisField::Title), u"");

    CommentList list({ "TITLE=Shown", "ARTIST=Hidden" });
    // Only the second entry gets a negative length; the one before it must still be read.
    list.List().comment_lengths[1] = -4;
    ReadVorbisCommentList(list.List(), fields);
    EXPECT_EQ(Field(fields, VorbisField::Title), u"Shown");
    EXPECT_EQ(Field(fields, VorbisField::Artist), u"");

    // A negative count reads as an empty list, and it also has to clear Shown, left in fields by
    // the reading before.
    list.List().comments = -1;
    ReadVorbisCommentList(list.List(), fields);
    EXPECT_EQ(Field(fields, VorbisField::Title), u"");
}

struct TrackNumberCase {
    const char* value;
    uint32_t expected;
};

TEST(VorbisTrackInfo, TrackNumberUsesTheLeadingNumber)
{
    const TrackNumberCase cases[] = {
        { "TRACKNUMBER=07", 7 },
        { "TRACKNUMBER=3/12", 3 },
        { "TRACKNUMBER=A", 0 },
        { "TRACKNUMBER=", 0 },
        { "tracknumber=12", 12 },
    };
    for (const auto& c : cases) {
        CommentList list({ c.value });
        VorbisCommentFields fields;
        ReadVorbisCommentList(list.List(), fields);
        TrackInfo info {};
        // A value no case expects, so the 0 for A and for an empty value has to be written, not
        // left over.
        info.trackNumber = 99;
        FillTrackInfo(fields, info);
        EXPECT_EQ(info.trackNumber, c.expected) << c.value;
    }
}

TEST(VorbisTrackInfo, WritesEveryTextFieldEvenWhenAbsent)
{
    CommentList list({ "TITLE=T", "ARTIST=Ar", "ALBUM=Al", "GENRE=G", "COMMENT=C", "DATE=1999" });
    VorbisCommentFields fields;
    ReadVorbisCommentList(list.List(), fields);
    TrackInfo info {};
    // A marker that must survive, although the list holds DATE=1999.
    info.year = 1234;
    FillTrackInfo(fields, info);
    EXPECT_EQ(std::u16string(info.title), u"T");
    EXPECT_EQ(std::u16string(info.artist), u"Ar");
    EXPECT_EQ(std::u16string(info.album), u"Al");
    EXPECT_EQ(std::u16string(info.genre), u"G");
    EXPECT_EQ(std::u16string(info.comment), u"C");
    EXPECT_EQ(info.year, 1234u); // DATE goes nowhere

    // An empty list goes into the same fields and info: each text stored by the first fill must be
    // replaced by an empty one.
    CommentList none({});
    ReadVorbisCommentList(none.List(), fields);
    FillTrackInfo(fields, info);
    EXPECT_EQ(std::u16string(info.title), u"");
    EXPECT_EQ(std::u16string(info.artist), u"");
    EXPECT_EQ(std::u16string(info.album), u"");
    EXPECT_EQ(std::u16string(info.genre), u"");
    EXPECT_EQ(std::u16string(info.comment), u"");
    EXPECT_EQ(info.trackNumber, 0u);
}

} // namespace
} // namespace tolvo
