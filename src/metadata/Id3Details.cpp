// The details of an ID3 tag beyond the track record: year, genre and
// comment frames of ID3v2, and the year, comment and genre byte of ID3v1.
#include "metadata/Id3.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "metadata/Id3Layout.h"
#include "metadata/TextConvert.h"
#include "platform/CodePage.h"
#include "platform/File.h"
#include "platform/Types.h"

namespace tolvo {

namespace {

// The ID3v1 genres by number.
constexpr const char16_t* GenreNames[] = {
    u"Blues",
    u"Classic Rock",
    u"Country",
    u"Dance",
    u"Disco",
    u"Funk",
    u"Grunge",
    u"Hip-Hop",
    u"Jazz",
    u"Metal",
    u"New Age",
    u"Oldies",
    u"Other",
    u"Pop",
    u"R&B",
    u"Rap",
    u"Reggae",
    u"Rock",
    u"Techno",
    u"Industrial",
    u"Alternative",
    u"Ska",
    u"Death Metal",
    u"Pranks",
    u"Soundtrack",
    u"Euro-Techno",
    u"Ambient",
    u"Trip-Hop",
    u"Vocal",
    u"Jazz+Funk",
    u"Fusion",
    u"Trance",
    u"Classical",
    u"Instrumental",
    u"Acid",
    u"House",
    u"Game",
    u"Sound Clip",
    u"Gospel",
    u"Noise",
    u"Alternative Rock",
    u"Bass",
    u"Soul",
    u"Punk",
    u"Space",
    u"Meditative",
    u"Instrumental Pop",
    u"Instrumental Rock",
    u"Ethnic",
    u"Gothic",
    u"Darkwave",
    u"Techno-Industrial",
    u"Electronic",
    u"Pop-Folk",
    u"Eurodance",
    u"Dream",
    u"Southern Rock",
    u"Comedy",
    u"Cult",
    u"Gangsta",
    u"Top 40",
    u"Christian Rap",
    u"Pop/Funk",
    u"Jungle",
    u"Native American",
    u"Cabaret",
    u"New Wave",
    u"Psychedelic",
    u"Rave",
    u"Showtunes",
    u"Trailer",
    u"Lo-Fi",
    u"Tribal",
    u"Acid Punk",
    u"Acid Jazz",
    u"Polka",
    u"Retro",
    u"Musical",
    u"Rock & Roll",
    u"Hard Rock",
    u"Folk",
    u"Folk-Rock",
    u"National Folk",
    u"Swing",
    u"Fast Fusion",
    u"Bebop",
    u"Latin",
    u"Revival",
    u"Celtic",
    u"Bluegrass",
    u"Avantgarde",
    u"Gothic Rock",
    u"Progressive Rock",
    u"Psychedelic Rock",
    u"Symphonic Rock",
    u"Slow Rock",
    u"Big Band",
    u"Chorus",
    u"Easy Listening",
    u"Acoustic",
    u"Humour",
    u"Speech",
    u"Chanson",
    u"Opera",
    u"Chamber Music",
    u"Sonata",
    u"Symphony",
    u"Booty Bass",
    u"Primus",
    u"Porn Groove",
    u"Satire",
    u"Slow Jam",
    u"Club",
    u"Tango",
    u"Samba",
    u"Folklore",
    u"Ballad",
    u"Power Ballad",
    u"Rhythmic Soul",
    u"Freestyle",
    u"Duet",
    u"Punk Rock",
    u"Drum Solo",
    u"A Cappella",
    u"Euro-House",
    u"Dance Hall",
    u"Goa",
    u"Drum & Bass",
    u"Club-House",
    u"Hardcore",
    u"Terror",
    u"Indie",
    u"BritPop",
    u"Afro-Punk",
    u"Polsk Punk",
    u"Beat",
    u"Christian Gangsta Rap",
    u"Heavy Metal",
    u"Black Metal",
    u"Crossover",
    u"Contemporary Christian",
    u"Christian Rock",
    u"Merengue",
    u"Salsa",
    u"Thrash Metal",
    u"Anime",
    u"JPop",
    u"Synthpop",
};

// None stands for the frames this reader passes over.
enum class Detail { None, Year, Genre, Comment };

// Matches a frame id against the names of its tag version. Ids in 2.2 have three characters, so
// comparing four there would take in a byte that is not part of the id. TYER and TDRC are both
// accepted in 2.3 and 2.4.
Detail DetailOfFrame(uint8_t major, const uint8_t* id)
{
    struct Name {
        const char* v2;
        const char* v3;
        Detail detail;
    };
    // TYE is listed twice because two later ids map to the year; the first match is returned, and
    // both rows give the same detail.
    static constexpr Name names[] = {
        { "TYE", "TYER", Detail::Year },
        { "TYE", "TDRC", Detail::Year },
        { "TCO", "TCON", Detail::Genre },
        { "COM", "COMM", Detail::Comment },
    };
    for (const Name& name : names) {
        if (major <= 2 ? std::memcmp(id, name.v2, 3) == 0 : std::memcmp(id, name.v3, 4) == 0)
            return name.detail;
    }
    return Detail::None;
}

// The ID3v1 name of a genre number written as decimal digits alone; null
// for any other text or an unknown number.
const char16_t* GenreNumberName(std::u16string_view text)
{
    // Three digits are enough for the genre numbers and keep the sum at 999 or less, so it cannot
    // overflow. Leading zeros are accepted: "017" names Rock like "17".
    if (text.empty() || text.size() > 3)
        return nullptr;
    uint32_t number = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9')
            return nullptr;
        number = number * 10 + uint32_t(c - u'0');
    }
    return Id3v1GenreName(number);
}

// field must have room for TrackTextLength units. Longer text is cut to leave one for the
// terminator, and empty text clears the field.
void StoreField(std::u16string_view text, char16_t* field)
{
    const size_t count = std::min<size_t>(text.size(), TrackTextLength - 1);
    std::copy_n(text.begin(), count, field);
    field[count] = 0;
}

// A genre as ID3v2 writes it: a name, an ID3v1 genre number ("17"), or
// numbers in parentheses before an optional refinement ("(17)", "(17)Rock",
// "(RX)", "(CR)"). Numbers become their ID3v1 names; a refinement wins;
// numbers that name nothing are kept as written.
void StoreGenre(const char16_t* text, char16_t* genre)
{
    std::u16string_view view(text);
    std::u16string name;
    // Takes off one "(code)" per turn. A second '(' marks an escaped parenthesis, which belongs to
    // the name, so the loop stops there. Three characters are the least that can hold a code.
    while (view.size() >= 3 && view[0] == u'(' && view[1] != u'(') {
        const size_t close = view.find(u')');
        // Without a closing parenthesis the rest is plain text and is stored as a name.
        if (close == std::u16string_view::npos)
            break;
        const std::u16string_view code = view.substr(1, close - 1);
        // The first code that names something is kept and later ones are only skipped: "(17)(13)"
        // gives Rock, while "(200)(13)" gives Pop.
        if (name.empty()) {
            if (code == u"RX")
                name = u"Remix";
            else if (code == u"CR")
                name = u"Cover";
            else if (const char16_t* known = GenreNumberName(code))
                name = known;
        }
        view.remove_prefix(close + 1);
    }
    if (view.starts_with(u"(("))
        view.remove_prefix(1); // an escaped parenthesis starts the name
    // Text left after the codes replaces their name: "(17)Surf" gives Surf. A bare number such as
    // "17" also ends up here and becomes Rock.
    if (!view.empty()) {
        const char16_t* known = GenreNumberName(view);
        name = known != nullptr ? std::u16string(known) : std::u16string(view);
    } else if (name.empty()) {
        // Only codes without a known name were found, so "(200)" is stored unchanged.
        name = text;
    }
    StoreField(name, genre);
}

// The text of a comment frame: the encoding byte, a language, a short
// description ended by a zero (two in UTF-16), then the text. Written to
// `out` as a text-frame body (the encoding byte in front); false when the
// frame has no text.
bool CommentText(const uint8_t* body, size_t length, std::vector<uint8_t>& out)
{
    // One encoding byte, three of language and at least one more for the description's terminator.
    if (length < 5)
        return false;
    // Offset of the text. Example: encoding 0, "eng", an empty description and "Nice" give 4 + 1 =
    // 5, and out becomes 0 followed by "Nice". A missing terminator gives length + 1, so the next
    // test refuses it along with an empty text.
    const size_t described = 4 + Id3v2TextEnd(body[0], body + 4, length - 4);
    if (described >= length)
        return false;
    out.assign(1, body[0]);
    // Only Id3TextBodyBytes of the text are copied, so a very long comment does not cost a copy of
    // its full size.
    out.insert(out.end(), body + described, body + std::min(length, described + Id3TextBodyBytes));
    return true;
}

// Stores one frame's value. Year and genre frames overwrite, so the last usable one stands,
// whereas a comment is stored only while the field is empty, so the first one stands. A year that
// reads as 0 does not clear an earlier one.
void StoreDetail(Detail detail, const uint8_t* body, size_t length, TagDetails& details)
{
    char16_t text[TrackTextLength] {};
    switch (detail) {
    case Detail::Year:
        // TDRC is a time stamp ("2021-03-04"); its year leads, as TYER's does.
        if (Id3TextToWide(body, length, text, TrackTextLength) && LeadingNumber(text) != 0)
            details.year = LeadingNumber(text);
        break;
    case Detail::Genre:
        if (Id3TextToWide(body, length, text, TrackTextLength))
            StoreGenre(text, details.genre);
        break;
    case Detail::Comment: {
        std::vector<uint8_t> comment;
        // The test is on the stored text, so a comment frame that left the field empty does not
        // keep the next one from being tried.
        if (details.comment[0] == 0 && CommentText(body, length, comment))
            Id3TextToWide(comment.data(), comment.size(), details.comment, TrackTextLength);
        break;
    }
    case Detail::None:
        break;
    }
}

// Taking the array by reference keeps its size in the type, so sizeof tag is the full 128 bytes
// and not that of a pointer. A short read counts as failure.
bool ReadId3v1Block(File& file, uint8_t (&tag)[Id3v1TagBytes])
{
    uint32_t got = 0;
    return file.Seek(-static_cast<int64_t>(Id3v1TagBytes), File::Origin::End) != NoPosition
        && file.Read(tag, sizeof tag, got) && got == sizeof tag;
}

} // namespace

// The number may come straight from a tag byte, up to 255, so it is checked against the table
// before indexing.
const char16_t* Id3v1GenreName(uint32_t number)
{
    return number < std::size(GenreNames) ? GenreNames[number] : nullptr;
}

bool ParseId3v2Details(const uint8_t* data, size_t length, TagDetails& details)
{
    // The visitor returns true for every frame, so the walk is not ended early: later year and
    // genre frames must be seen, as they replace earlier ones.
    return WalkId3v2Frames(data, length, [&details](const Id3v2Frame& frame) {
        const Detail detail = DetailOfFrame(frame.major, frame.id);
        // Sorting out other frames first spares resynchronising large ones, such as pictures, for
        // nothing.
        if (detail == Detail::None)
            return true;
        if (!frame.unsynchronised) {
            StoreDetail(detail, frame.data, frame.length, details);
            return true;
        }
        // A fixed buffer is enough because the fields are short. Resynchronising stops at its
        // size, so a longer frame is cut; for a comment, the language and description use up part
        // of that room.
        uint8_t text[Id3TextBodyBytes];
        StoreDetail(detail, text, Id3v2Resynchronise(frame.data, frame.length, text, sizeof text), details);
        return true;
    });
}

bool ParseId3v1Details(const uint8_t* data, size_t length, TagDetails& details)
{
    if (length != Id3v1TagBytes || !IsId3v1Start(data))
        return false;
    // This and the tests below fill only fields that are still empty, so values the caller already
    // holds are kept.
    if (details.year == 0) {
        char16_t year[Id3v1YearWidth + 1] {};
        AnsiToWide(reinterpret_cast<const char*>(data + Id3v1YearOffset), Id3v1YearWidth, year, std::size(year));
        details.year = LeadingNumber(year);
    }
    if (details.comment[0] == 0) {
        // In ID3v1.1 the last two bytes of the comment field are the zero marker and the track
        // number, so the text is two bytes shorter there. The converted text goes through
        // StoreField because the two buffers have their own lengths.
        char16_t comment[FixedFieldLength] {};
        FixedFieldToWide(data + Id3v1CommentOffset,
            data[Id3v1TrackMarkerOffset] == 0 ? Id3v1FieldWidth - 2 : Id3v1FieldWidth, comment);
        StoreField(comment, details.comment);
    }
    if (details.genre[0] == 0) {
        // A byte beyond the table, such as 255, has no name and leaves the genre empty.
        if (const char16_t* name = Id3v1GenreName(data[Id3v1GenreOffset]))
            StoreField(name, details.genre);
    }
    return true;
}

bool ReadId3Details(const char16_t* path, TagDetails& details)
{
    File file;
    if (path == nullptr || !file.Open(std::u16string_view(path)))
        return false;
    std::vector<uint8_t> block;
    // A parsed ID3v2 tag ends the search even if it filled no field.
    if (ReadId3v2Block(file, block) && ParseId3v2Details(block.data(), block.size(), details))
        return true;
    // Reached without a usable ID3v2 tag. The block is located from the end of the file, so the
    // position left by the first attempt has no effect.
    uint8_t tag[Id3v1TagBytes];
    return ReadId3v1Block(file, tag) && ParseId3v1Details(tag, sizeof tag, details);
}

} // namespace tolvo
