// ID3v2.2-2.4 tag parsing. Beyond the plain frame walk it undoes
// unsynchronisation (over the whole tag in 2.2 and 2.3, per frame in 2.4),
// steps over an extended header, and skips compressed and encrypted frames,
// so that the titles of files written that way still show.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "metadata/Id3.h"
#include "metadata/TextConvert.h"
#include "platform/ByteOrder.h"

namespace tolvo {

namespace {

constexpr size_t MinimumBlockV3 = 20; // header and one frame header
constexpr size_t MinimumBlockV2 = 16;

constexpr uint8_t TagUnsynchronised = 0x80;
constexpr uint8_t TagExtendedHeader = 0x40; // 2.3 and 2.4
constexpr uint8_t TagCompressedV2 = 0x40;   // 2.2: no scheme was ever defined

// Format flags, the second flag byte of a frame header.
constexpr uint8_t FrameCompressedV3 = 0x80;
constexpr uint8_t FrameEncryptedV3 = 0x40;
constexpr uint8_t FrameGroupedV3 = 0x20;
constexpr uint8_t FrameGroupedV4 = 0x40;
constexpr uint8_t FrameCompressedV4 = 0x08;
constexpr uint8_t FrameEncryptedV4 = 0x04;
constexpr uint8_t FrameUnsynchronisedV4 = 0x02;
constexpr uint8_t FrameDataLengthV4 = 0x01;

// A text frame body needs no more than this for a TrackInfo field: the
// encoding byte, a byte-order mark and 254 characters of up to 3 bytes.
constexpr size_t TextBodyBytes = 1024;
static_assert(TextBodyBytes >= 1 + 2 + 3 * (TrackTextLength - 1));

// Writes `input` with every 0x00 that follows a 0xFF removed, at most
// `capacity` bytes; returns the bytes written.
size_t Resynchronise(const uint8_t* input, size_t length, uint8_t* output, size_t capacity)
{
    size_t written = 0;
    for (size_t i = 0; i < length && written < capacity; ++i) {
        output[written++] = input[i];
        if (input[i] == 0xFF && i + 1 < length && input[i + 1] == 0x00)
            ++i;
    }
    return written;
}

bool ResynchroniseTag(const uint8_t* tag, size_t length, std::vector<uint8_t>& output)
{
    try {
        output.resize(length);
    } catch (const std::bad_alloc&) {
        return false;
    }
    output.resize(Resynchronise(tag, length, output.data(), length));
    return true;
}

// Bytes of the extended header at the start of the tag body; the whole body
// when the header does not fit (then no frame is read).
size_t ExtendedHeaderBytes(uint8_t major, const uint8_t* body, size_t length)
{
    if (length < 4)
        return length;
    // 2.3 counts the bytes after the size field; 2.4 counts the whole header.
    const uint64_t bytes = major == 3 ? uint64_t { ReadBigEndian32(body) } + 4 : uint64_t { ReadSyncsafe32(body) };
    return bytes > length ? length : static_cast<size_t>(bytes);
}

enum class Field { None, Title, Artist, Album, Track, Year, Genre, Comment };

// Where a walk stores what it reads: the track record's fields, or the
// details beyond them.
struct Sink {
    TrackInfo* info = nullptr;
    TagDetails* details = nullptr;
};

Field FieldOfFrame(uint8_t major, const uint8_t* id, const Sink& sink)
{
    struct Name {
        const char* v2;
        const char* v3;
        Field field;
    };
    static constexpr Name names[] = {
        { "TT2", "TIT2", Field::Title },   { "TP1", "TPE1", Field::Artist }, { "TAL", "TALB", Field::Album },
        { "TRK", "TRCK", Field::Track },   { "TYE", "TYER", Field::Year },   { "TYE", "TDRC", Field::Year },
        { "TCO", "TCON", Field::Genre },   { "COM", "COMM", Field::Comment },
    };
    for (const Name& name : names) {
        if (major <= 2 ? std::memcmp(id, name.v2, 3) == 0 : std::memcmp(id, name.v3, 4) == 0) {
            const bool detail = name.field >= Field::Year;
            return (detail ? sink.details != nullptr : sink.info != nullptr) ? name.field : Field::None;
        }
    }
    return Field::None;
}

// The text of a comment frame: the encoding byte, a language, a short
// description ended by a zero (two in UTF-16), then the text. Returns the
// text as a text-frame body (the encoding byte put back in front of it) in
// `out`, or false when the frame has no text.
bool CommentText(const uint8_t* body, size_t length, std::vector<uint8_t>& out)
{
    if (length < 5)
        return false;
    const uint8_t encoding = body[0];
    const bool wide = encoding == 1 || encoding == 2;
    size_t at = 4;
    for (;;) {
        if (at + (wide ? 2 : 1) > length)
            return false;
        if (wide ? body[at] == 0 && body[at + 1] == 0 : body[at] == 0)
            break;
        at += wide ? 2 : 1;
    }
    at += wide ? 2 : 1;
    out.assign(1, encoding);
    out.insert(out.end(), body + at, body + std::min(length, at + TextBodyBytes)); // more than a field holds is not needed
    return out.size() > 1;
}

// The ID3v1 name of a genre number written as decimal digits alone; null
// for any other text or an unknown number.
const char16_t* GenreNumberName(std::u16string_view text)
{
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

// A genre as ID3v2 writes it: a name, an ID3v1 genre number ("17"), or
// numbers in parentheses before an optional refinement ("(17)", "(17)Rock",
// "(RX)", "(CR)"). Numbers become their ID3v1 names; a refinement wins;
// numbers that name nothing are kept as written.
void StoreGenre(const char16_t* text, char16_t* genre)
{
    std::u16string_view view(text);
    std::u16string name;
    while (view.size() >= 3 && view[0] == u'(' && view[1] != u'(') {
        const size_t close = view.find(u')');
        if (close == std::u16string_view::npos)
            break;
        const std::u16string_view code = view.substr(1, close - 1);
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
    if (!view.empty()) {
        const char16_t* known = GenreNumberName(view);
        name = known != nullptr ? std::u16string(known) : std::u16string(view);
    } else if (name.empty()) {
        name = text; // only numbers that name no genre: shown as written
    }
    const size_t count = std::min<size_t>(name.size(), TrackTextLength - 1);
    std::copy_n(name.begin(), count, genre);
    genre[count] = 0;
}

void StoreDetail(Field field, const uint8_t* body, size_t length, TagDetails& details)
{
    char16_t text[TrackTextLength] {};
    switch (field) {
    case Field::Year:
        // TDRC is a time stamp ("2021-03-04"); its year leads, as TYER's does.
        if (Id3TextToWide(body, length, text, TrackTextLength) && LeadingNumber(text) != 0)
            details.year = LeadingNumber(text);
        break;
    case Field::Genre:
        if (Id3TextToWide(body, length, text, TrackTextLength))
            StoreGenre(text, details.genre);
        break;
    case Field::Comment: {
        std::vector<uint8_t> comment;
        if (details.comment[0] == 0 && CommentText(body, length, comment))
            Id3TextToWide(comment.data(), comment.size(), details.comment, TrackTextLength);
        break;
    }
    default:
        break;
    }
}

void StoreText(Field field, const uint8_t* body, size_t length, const Sink& sink)
{
    if (field >= Field::Year) {
        StoreDetail(field, body, length, *sink.details);
        return;
    }
    TrackInfo& info = *sink.info;
    switch (field) {
    case Field::Title:
        Id3TextToWide(body, length, info.title, TrackTextLength);
        break;
    case Field::Artist:
        Id3TextToWide(body, length, info.artist, TrackTextLength);
        break;
    case Field::Album:
        Id3TextToWide(body, length, info.album, TrackTextLength);
        break;
    case Field::Track: {
        char16_t text[TrackTextLength] {};
        if (Id3TextToWide(body, length, text, TrackTextLength))
            info.trackNumber = LeadingNumber(text);
        break;
    }
    default:
        break;
    }
}

struct FrameBody {
    const uint8_t* data = nullptr;
    size_t length = 0;
    bool unsynchronised = false;
    bool readable = false;
};

// Steps over the bytes the format flags add in front of the data, in the
// order the versions define them. Compressed and encrypted frames are not
// readable.
FrameBody BodyOfFrame(uint8_t major, uint8_t tagFlags, const uint8_t* frame, size_t headerBytes, size_t size)
{
    FrameBody body { frame + headerBytes, size, false, true };
    size_t added = 0;
    if (major == 3) {
        const uint8_t format = frame[9];
        if (format & (FrameCompressedV3 | FrameEncryptedV3))
            body.readable = false;
        if (format & FrameGroupedV3)
            added += 1;
    } else if (major == 4) {
        const uint8_t format = frame[9];
        if (format & (FrameCompressedV4 | FrameEncryptedV4))
            body.readable = false;
        if (format & FrameGroupedV4)
            added += 1;
        if (format & FrameDataLengthV4)
            added += 4;
        body.unsynchronised = (format & FrameUnsynchronisedV4) || (tagFlags & TagUnsynchronised);
    }
    if (added > size) {
        body.readable = false;
        return body;
    }
    body.data += added;
    body.length -= added;
    return body;
}

void HandleFrame(uint8_t major, uint8_t tagFlags, const uint8_t* frame, size_t headerBytes, size_t size, const Sink& info)
{
    const Field field = FieldOfFrame(major, frame, info);
    if (field == Field::None)
        return;
    const FrameBody body = BodyOfFrame(major, tagFlags, frame, headerBytes, size);
    if (!body.readable)
        return;
    if (!body.unsynchronised) {
        StoreText(field, body.data, body.length, info);
        return;
    }
    uint8_t text[TextBodyBytes];
    StoreText(field, text, Resynchronise(body.data, body.length, text, sizeof text), info);
}

uint64_t FrameDataSize(uint8_t major, const uint8_t* frame)
{
    if (major <= 2)
        return ReadBigEndian24(frame + 3);
    if (major == 3)
        return ReadBigEndian32(frame + 4) & 0x7FFFFFFF;
    return ReadSyncsafe32(frame + 4);
}

void WalkFrames(uint8_t major, uint8_t tagFlags, const uint8_t* frames, size_t remaining, const Sink& info)
{
    const size_t headerBytes = major <= 2 ? 6 : 10;
    while (remaining > headerBytes) {
        const uint64_t size = FrameDataSize(major, frames);
        if (size == 0 || size > remaining - headerBytes)
            break;
        HandleFrame(major, tagFlags, frames, headerBytes, static_cast<size_t>(size), info);
        frames += headerBytes + size;
        remaining -= headerBytes + size;
    }
}

bool ParseTag(const uint8_t* data, size_t length, const Sink& info)
{
    if (length < Id3v2HeaderBytes || std::memcmp(data, "ID3", 3) != 0 || data[3] > Id3v2MaxMajorVersion)
        return false;
    const uint8_t major = data[3];
    const uint8_t flags = data[5];
    if (length < (major >= 3 ? MinimumBlockV3 : MinimumBlockV2))
        return false;

    const uint8_t* body = data + Id3v2HeaderBytes;
    size_t bodyLength = std::min<size_t>(ReadSyncsafe32(data + 6), length - Id3v2HeaderBytes);
    std::vector<uint8_t> resynchronised;
    if (major <= 3 && (flags & TagUnsynchronised)) {
        if (!ResynchroniseTag(body, bodyLength, resynchronised))
            return false;
        body = resynchronised.data();
        bodyLength = resynchronised.size();
    }
    if (major <= 2 && (flags & TagCompressedV2))
        return true;
    if (major >= 3 && (flags & TagExtendedHeader)) {
        const size_t skipped = ExtendedHeaderBytes(major, body, bodyLength);
        body += skipped;
        bodyLength -= skipped;
    }
    WalkFrames(major, flags, body, bodyLength, info);
    return true;
}

} // namespace

bool ParseId3v2(const uint8_t* data, size_t length, TrackInfo& info)
{
    return ParseTag(data, length, Sink { &info, nullptr });
}

bool ParseId3v2Details(const uint8_t* data, size_t length, TagDetails& details)
{
    return ParseTag(data, length, Sink { nullptr, &details });
}

} // namespace tolvo
