// Reading a file's ID3 tags: ID3v2 at the start, else ID3v1 at the end.
#include "metadata/Id3.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "metadata/TextConvert.h"
#include "platform/CodePage.h"
#include "platform/File.h"
#include "platform/Types.h"

namespace tolvo {

namespace {

// ID3v1 field offsets and widths.
constexpr size_t TitleOffset = 3;
constexpr size_t ArtistOffset = 33;
constexpr size_t AlbumOffset = 63;
constexpr size_t YearOffset = 93;
constexpr size_t FieldWidth = 30;
constexpr size_t YearWidth = 4;
constexpr size_t TrackMarkerOffset = 125; // zero in ID3v1.1
constexpr size_t TrackOffset = 126;
constexpr size_t CommentOffset = 97;
constexpr size_t CommentWidth = 30; // 28 in ID3v1.1, whose byte 125 is then 0
constexpr size_t GenreOffset = 127;

// The ID3v1 genres by number.
constexpr const char16_t* GenreNames[] = {
    u"Blues", u"Classic Rock", u"Country", u"Dance", u"Disco", u"Funk", u"Grunge", u"Hip-Hop", u"Jazz",
    u"Metal", u"New Age", u"Oldies", u"Other", u"Pop", u"R&B", u"Rap", u"Reggae", u"Rock", u"Techno",
    u"Industrial", u"Alternative", u"Ska", u"Death Metal", u"Pranks", u"Soundtrack", u"Euro-Techno",
    u"Ambient", u"Trip-Hop", u"Vocal", u"Jazz+Funk", u"Fusion", u"Trance", u"Classical", u"Instrumental",
    u"Acid", u"House", u"Game", u"Sound Clip", u"Gospel", u"Noise", u"Alternative Rock", u"Bass", u"Soul",
    u"Punk", u"Space", u"Meditative", u"Instrumental Pop", u"Instrumental Rock", u"Ethnic", u"Gothic",
    u"Darkwave", u"Techno-Industrial", u"Electronic", u"Pop-Folk", u"Eurodance", u"Dream", u"Southern Rock",
    u"Comedy", u"Cult", u"Gangsta", u"Top 40", u"Christian Rap", u"Pop/Funk", u"Jungle", u"Native American",
    u"Cabaret", u"New Wave", u"Psychedelic", u"Rave", u"Showtunes", u"Trailer", u"Lo-Fi", u"Tribal",
    u"Acid Punk", u"Acid Jazz", u"Polka", u"Retro", u"Musical", u"Rock & Roll", u"Hard Rock", u"Folk",
    u"Folk-Rock", u"National Folk", u"Swing", u"Fast Fusion", u"Bebop", u"Latin", u"Revival", u"Celtic",
    u"Bluegrass", u"Avantgarde", u"Gothic Rock", u"Progressive Rock", u"Psychedelic Rock", u"Symphonic Rock",
    u"Slow Rock", u"Big Band", u"Chorus", u"Easy Listening", u"Acoustic", u"Humour", u"Speech", u"Chanson",
    u"Opera", u"Chamber Music", u"Sonata", u"Symphony", u"Booty Bass", u"Primus", u"Porn Groove", u"Satire",
    u"Slow Jam", u"Club", u"Tango", u"Samba", u"Folklore", u"Ballad", u"Power Ballad", u"Rhythmic Soul",
    u"Freestyle", u"Duet", u"Punk Rock", u"Drum Solo", u"A Cappella", u"Euro-House", u"Dance Hall", u"Goa",
    u"Drum & Bass", u"Club-House", u"Hardcore", u"Terror", u"Indie", u"BritPop", u"Afro-Punk", u"Polsk Punk",
    u"Beat", u"Christian Gangsta Rap", u"Heavy Metal", u"Black Metal", u"Crossover",
    u"Contemporary Christian", u"Christian Rock", u"Merengue", u"Salsa", u"Thrash Metal", u"Anime", u"JPop",
    u"Synthpop",
};


bool ReadFully(File& file, uint8_t* destination, size_t count)
{
    while (count > 0) {
        uint32_t got = 0;
        const uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(count, 1u << 30));
        if (!file.Read(destination, chunk, got) || got == 0)
            return false;
        destination += got;
        count -= got;
    }
    return true;
}

// The declared tag size as stored (top bits not cleared), cut to what the
// file can hold and to MaxId3v2TagBytes.
size_t TagBytesToRead(const uint8_t* header, int64_t fileSize)
{
    const uint32_t declared = ReadSyncsafe32(header + 6);
    size_t bytes = std::min<size_t>(declared, MaxId3v2TagBytes);
    if (fileSize != NoPosition && fileSize >= static_cast<int64_t>(Id3v2HeaderBytes))
        bytes = std::min<size_t>(bytes, static_cast<size_t>(fileSize - static_cast<int64_t>(Id3v2HeaderBytes)));
    return bytes;
}

// Reads the file's ID3v2 tag into memory: false when it has none.
bool ReadId3v2Block(File& file, std::vector<uint8_t>& block)
{
    uint8_t header[Id3v2HeaderBytes];
    if (file.Seek(0, File::Origin::Begin) != 0 || !ReadFully(file, header, sizeof header))
        return false;
    if (std::memcmp(header, "ID3", 3) != 0 || header[3] > Id3v2MaxMajorVersion)
        return false;
    const size_t tagBytes = TagBytesToRead(header, file.Size());
    try {
        block.resize(Id3v2HeaderBytes + tagBytes);
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::memcpy(block.data(), header, sizeof header);
    return ReadFully(file, block.data() + Id3v2HeaderBytes, tagBytes);
}

bool ReadId3v2(File& file, TrackInfo& info)
{
    std::vector<uint8_t> block;
    return ReadId3v2Block(file, block) && ParseId3v2(block.data(), block.size(), info);
}

bool ReadId3v1Block(File& file, uint8_t (&tag)[Id3v1TagBytes])
{
    return file.Seek(-static_cast<int64_t>(Id3v1TagBytes), File::Origin::End) != NoPosition
        && ReadFully(file, tag, sizeof tag);
}

bool ReadId3v1(File& file, TrackInfo& info)
{
    uint8_t tag[Id3v1TagBytes];
    return ReadId3v1Block(file, tag) && ParseId3v1(tag, sizeof tag, info);
}

} // namespace

uint32_t ReadSyncsafe32(const uint8_t* bytes)
{
    return static_cast<uint32_t>(bytes[0]) << 21 | static_cast<uint32_t>(bytes[1]) << 14
        | static_cast<uint32_t>(bytes[2]) << 7 | bytes[3];
}

bool IsSyncsafe32(const uint8_t* bytes)
{
    return ((bytes[0] | bytes[1] | bytes[2] | bytes[3]) & 0x80) == 0;
}

int64_t Id3v2TagSize(const uint8_t* bytes, size_t length)
{
    if (length < Id3v2HeaderBytes || std::memcmp(bytes, "ID3", 3) != 0 || bytes[3] == 0xFF || bytes[4] == 0xFF
        || !IsSyncsafe32(bytes + 6))
        return 0;
    const bool footer = bytes[3] >= 4 && (bytes[5] & 0x10) != 0;
    return int64_t(Id3v2HeaderBytes) + ReadSyncsafe32(bytes + 6) + (footer ? int64_t(Id3v2FooterBytes) : 0);
}

bool IsId3v1Start(const uint8_t* bytes)
{
    return std::memcmp(bytes, Id3v1Magic, 3) == 0;
}

bool ParseId3v1(const uint8_t* data, size_t length, TrackInfo& info)
{
    if (length != Id3v1TagBytes || !IsId3v1Start(data))
        return false;
    char16_t year[YearWidth + 1] {};
    AnsiToWide(reinterpret_cast<const char*>(data + YearOffset), YearWidth, year, std::size(year));
    info.year = LeadingNumber(year);
    FixedFieldToWide(data + AlbumOffset, FieldWidth, info.album);
    FixedFieldToWide(data + ArtistOffset, FieldWidth, info.artist);
    FixedFieldToWide(data + TitleOffset, FieldWidth, info.title);
    if (data[TrackMarkerOffset] == 0)
        info.trackNumber = data[TrackOffset];
    return true;
}

const char16_t* Id3v1GenreName(uint32_t number)
{
    return number < std::size(GenreNames) ? GenreNames[number] : nullptr;
}

bool ParseId3v1Details(const uint8_t* data, size_t length, TagDetails& details)
{
    if (length != Id3v1TagBytes || !IsId3v1Start(data))
        return false;
    if (details.year == 0) {
        char16_t year[YearWidth + 1] {};
        AnsiToWide(reinterpret_cast<const char*>(data + YearOffset), YearWidth, year, std::size(year));
        details.year = LeadingNumber(year);
    }
    if (details.comment[0] == 0) {
        char16_t comment[FixedFieldLength] {};
        FixedFieldToWide(data + CommentOffset, data[TrackMarkerOffset] == 0 ? CommentWidth - 2 : CommentWidth, comment);
        std::copy(std::begin(comment), std::end(comment), details.comment);
    }
    if (details.genre[0] == 0) {
        if (const char16_t* name = Id3v1GenreName(data[GenreOffset]))
            std::copy_n(name, std::char_traits<char16_t>::length(name) + 1, details.genre);
    }
    return true;
}

bool ReadId3Details(const char16_t* path, TagDetails& details)
{
    File file;
    if (path == nullptr || !file.Open(std::u16string_view(path)))
        return false;
    std::vector<uint8_t> block;
    if (ReadId3v2Block(file, block) && ParseId3v2Details(block.data(), block.size(), details))
        return true;
    uint8_t tag[Id3v1TagBytes];
    return ReadId3v1Block(file, tag) && ParseId3v1Details(tag, sizeof tag, details);
}

bool ReadId3Tags(const char16_t* path, TrackInfo& info)
{
    File file;
    if (path == nullptr || !file.Open(std::u16string_view(path)))
        return false;
    return ReadId3v2(file, info) || ReadId3v1(file, info);
}

} // namespace tolvo
